#!/usr/bin/env python3
"""Test fixture, not a product: a loopback stand-in for an ownCloud server.

rclone serves the WebDAV tree; this layer in front of it answers the few
ownCloud endpoints that owncloudcmd asks for before it syncs, and adds what the
client insists on in WebDAV replies (XML content type, oc:id, oc:permissions,
OC-FileId). It prints the server URL on its first line and runs until its
standard input closes.
"""
import argparse
import base64
import hashlib
import http.client
import http.server
import json
import socket
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

DAV_ROOT = "/remote.php/webdav"
OC_NS = "http://owncloud.org/ns"
ET.register_namespace("d", "DAV:")
ET.register_namespace("oc", OC_NS)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def file_id(path):
    return hashlib.sha1(path.rstrip("/").encode()).hexdigest()[:16]


def ocs(data):
    return {"ocs": {"meta": {"status": "ok", "statuscode": 100, "message": "OK"}, "data": data}}


class Layer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    backend = None  # (host, port)
    credentials = None  # expected "Basic ..." value
    throttle = 0  # bytes per second for downloads, 0 for no limit

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, content_type):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def local_endpoint(self):
        path = self.path.split("?")[0]
        if path == "/status.php":
            return {"installed": True, "maintenance": False, "needsDbUpgrade": False,
                    "version": "10.11.0.0", "versionstring": "10.11.0",
                    "edition": "Community", "productname": "ownCloud"}
        if not path.startswith("/ocs/"):
            return None
        if self.headers.get("Authorization") != self.credentials:
            return 401
        if path.endswith("/cloud/capabilities"):
            return ocs({"version": {"major": 10, "minor": 11, "micro": 0, "string": "10.11.0"},
                        "capabilities": {"core": {"pollinterval": 60,
                                                  "webdav-root": "remote.php/webdav"},
                                         "files": {"bigfilechunking": False},
                                         "dav": {}}})
        if path.endswith("/cloud/user"):
            user = base64.b64decode(self.credentials.split()[1]).decode().split(":")[0]
            return ocs({"id": user, "display-name": user, "email": ""})
        return 404

    def handle_any(self):
        answer = self.local_endpoint()
        if isinstance(answer, dict):
            return self.reply(200, answer, "application/json; charset=utf-8")
        if answer == 401:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="test"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if answer == 404:
            return self.reply(404, b"", "text/plain")
        self.forward()

    def forward(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("host", "connection", "content-length", "transfer-encoding")}
        conn = http.client.HTTPConnection(*self.backend, timeout=60)
        conn.request(self.command, self.path, body=body, headers=headers)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        out = {k: v for k, v in response.getheaders()
               if k.lower() not in ("connection", "content-length", "transfer-encoding",
                                    "content-type")}
        content_type = response.getheader("Content-Type", "application/octet-stream")
        if self.command == "PROPFIND" and response.status == 207:
            data = self.annotate(data)
            content_type = "application/xml; charset=utf-8"
        if self.command in ("PUT", "MKCOL", "MOVE", "COPY") and response.status < 300:
            target = self.path
            if self.command in ("MOVE", "COPY") and self.headers.get("Destination"):
                target = "/" + self.headers["Destination"].split("/", 3)[-1]
            out["OC-FileId"] = file_id(target)
        self.send_response(response.status)
        for k, v in out.items():
            self.send_header(k, v)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if self.command != "GET" or not self.throttle:
            self.wfile.write(data)
            return
        # A slow download, so that a test can interrupt the client in the middle of one.
        step = max(1, self.throttle // 20)
        try:
            for at in range(0, len(data), step):
                self.wfile.write(data[at:at + step])
                self.wfile.flush()
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client went away mid-download

    @staticmethod
    def annotate(data):
        root = ET.fromstring(data)
        for response in root.findall("{DAV:}response"):
            href = response.findtext("{DAV:}href") or ""
            props = None
            for propstat in response.findall("{DAV:}propstat"):
                prop = propstat.find("{DAV:}prop")
                status = propstat.findtext("{DAV:}status") or ""
                if prop is None:
                    continue
                for name in ("id", "permissions"):  # rclone reports them missing
                    for missing in prop.findall("{%s}%s" % (OC_NS, name)):
                        prop.remove(missing)
                if " 200 " in status:
                    props = prop
            if props is None:
                continue
            is_dir = props.find("{DAV:}resourcetype/{DAV:}collection") is not None
            ET.SubElement(props, "{%s}id" % OC_NS).text = file_id(href)
            ET.SubElement(props, "{%s}permissions" % OC_NS).text = "RDNVCK" if is_dir else "RDNVW"
        return ET.tostring(root, xml_declaration=True, encoding="utf-8")


for verb in ("GET", "HEAD", "PUT", "POST", "DELETE", "PROPFIND", "PROPPATCH", "MKCOL",
             "MOVE", "COPY", "OPTIONS", "LOCK", "UNLOCK"):
    setattr(Layer, "do_" + verb, Layer.handle_any)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--throttle", type=int, default=0,
                        help="bytes per second for downloads (default: no limit)")
    args = parser.parse_args()

    backend_port = free_port()
    rclone = subprocess.Popen(
        ["rclone", "serve", "webdav", args.root, "--addr", "127.0.0.1:%d" % backend_port,
         "--baseurl", DAV_ROOT, "--user", args.user, "--pass", args.password,
         "--dir-cache-time", "0s"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", backend_port), timeout=1).close()
                break
            except OSError:
                if rclone.poll() is not None:
                    sys.exit("ocserver: rclone exited with %d" % rclone.returncode)
                time.sleep(0.05)
        else:
            sys.exit("ocserver: rclone did not start")

        Layer.backend = ("127.0.0.1", backend_port)
        Layer.throttle = args.throttle
        Layer.credentials = "Basic " + base64.b64encode(
            ("%s:%s" % (args.user, args.password)).encode()).decode()
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Layer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
        try:
            sys.stdin.read()  # until the parent goes away
        except KeyboardInterrupt:
            pass
        server.shutdown()
    finally:
        rclone.terminate()
        rclone.wait()


if __name__ == "__main__":
    main()
