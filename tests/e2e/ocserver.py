#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 velmord developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Test fixture, not a product: a loopback stand-in for an ownCloud server.

rclone serves the WebDAV tree; this layer in front of it answers as a current
ownCloud server does, which the ownCloud and Nextcloud clients rely on: the
tree under both /remote.php/webdav and /remote.php/dav/files/<user>/,
status.php, the capabilities and the user id; in PROPFIND replies the XML
content type, an etag on every entry (rclone gives folders none, and a folder's
etag must change with anything below it), oc:id, oc:fileid and full
oc:permissions; OC-FileId and OC-ETag after uploads. It prints the server URL
on its first line and runs until its standard input closes.
"""
import argparse
import base64
import hashlib
import http.client
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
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
    """The id of a path below DAV_ROOT: the same whichever root it was asked under."""
    return hashlib.sha1(urllib.parse.unquote(path).rstrip("/").encode()).hexdigest()[:16]


def ocs(data):
    return {"ocs": {"meta": {"status": "ok", "statuscode": 100, "message": "OK"}, "data": data}}


class Layer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    backend = None  # (host, port)
    credentials = None  # expected "Basic ..." value
    user = None
    root = None  # the folder rclone serves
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
            return ocs({"id": self.user, "display-name": self.user, "email": ""})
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

    def files_root(self):
        return "/remote.php/dav/files/%s" % urllib.parse.quote(self.user)

    def to_backend(self, path):
        """The root that path was asked under and the same path below DAV_ROOT, or Nones."""
        for root in (DAV_ROOT, self.files_root()):
            if path == root or path.startswith(root + "/"):
                return root, DAV_ROOT + path[len(root):]
        return None, None

    def forward(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("host", "connection", "content-length", "transfer-encoding",
                                        "destination")}
        path, _, query = self.path.partition("?")
        asked_root, backend_path = self.to_backend(path)
        if backend_path is None:
            return self.reply(404, b"", "text/plain")
        destination = None
        if self.headers.get("Destination"):
            target = urllib.parse.urlsplit(self.headers["Destination"]).path
            destination = self.to_backend(target)[1]
            if destination is None:
                return self.reply(502, b"", "text/plain")
            headers["Destination"] = "http://%s:%d%s" % (self.backend + (destination,))
        conn = http.client.HTTPConnection(*self.backend, timeout=60)
        conn.request(self.command, backend_path + ("?" + query if query else ""), body=body,
                     headers=headers)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        out = {k: v for k, v in response.getheaders()
               if k.lower() not in ("connection", "content-length", "transfer-encoding",
                                    "content-type", "etag")}
        etag = response.getheader("ETag")
        content_type = response.getheader("Content-Type", "application/octet-stream")
        if self.command == "PROPFIND" and response.status == 207:
            data = self.annotate(data, asked_root, self.requested(body))
            content_type = "application/xml; charset=utf-8"
        if self.command in ("PUT", "MKCOL", "MOVE", "COPY") and response.status < 300:
            target = destination or backend_path
            out["OC-FileId"] = file_id(target)
            etag = etag or self.folder_etag(target)
            mtime = self.headers.get("X-OC-Mtime")
            if self.command == "PUT" and mtime and mtime.isdigit():
                # The client sends the file's time; ownCloud keeps it and says so.
                os.utime(self.fs_path(target), (int(mtime), int(mtime)))
                out["X-OC-MTime"] = "accepted"
                etag = self.backend_etag(target) or etag
            if etag:
                out["OC-ETag"] = etag
        if etag:
            out["ETag"] = etag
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

    def folder_etag(self, path):
        """An etag for the folder at path below DAV_ROOT that changes with anything in it."""
        folder = self.fs_path(path)
        if not os.path.isdir(folder):
            return None
        digest = hashlib.sha1()
        for top, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(dirs + files):
                full = os.path.join(top, name)
                try:
                    st = os.stat(full)
                except OSError:
                    continue
                digest.update(("%s\0%d\0%d\n" % (os.path.relpath(full, folder), st.st_size,
                                                  st.st_mtime_ns)).encode())
        return '"%s"' % digest.hexdigest()[:20]

    def backend_etag(self, path):
        conn = http.client.HTTPConnection(*self.backend, timeout=60)
        conn.request("PROPFIND", path, body=b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:">'
                     b'<d:prop><d:getetag/></d:prop></d:propfind>',
                     headers={"Depth": "0", "Authorization": self.credentials})
        response = conn.getresponse()
        data = response.read()
        conn.close()
        if response.status != 207:
            return None
        return ET.fromstring(data).findtext(".//{DAV:}getetag")

    def fs_path(self, path):
        """The file or folder in the served tree of a path below DAV_ROOT."""
        return os.path.join(self.root, urllib.parse.unquote(path[len(DAV_ROOT):]).strip("/"))

    @staticmethod
    def requested(body):
        """The property names a PROPFIND asks for, or None when it asks for all of them."""
        if not body:
            return None
        try:
            prop = ET.fromstring(body).find("{DAV:}prop")
        except ET.ParseError:
            return None
        return None if prop is None else {child.tag for child in prop}

    def annotate(self, data, asked_root, wanted):
        """Gives every entry what ownCloud gives it and rclone does not."""
        root = ET.fromstring(data)
        for response in root.findall("{DAV:}response"):
            href_element = response.find("{DAV:}href")
            href = href_element.text if href_element is not None and href_element.text else ""
            is_dir = os.path.isdir(self.fs_path(href))
            ident = file_id(href)
            given = {"{DAV:}getetag": self.folder_etag(href) if is_dir else None,
                     "{%s}id" % OC_NS: ident,
                     "{%s}fileid" % OC_NS: str(int(ident[:8], 16)),
                     "{%s}permissions" % OC_NS: "RGDNVCK" if is_dir else "RGDNVW"}
            found = None
            for propstat in response.findall("{DAV:}propstat"):
                prop = propstat.find("{DAV:}prop")
                if prop is None:
                    continue
                if " 200 " in (propstat.findtext("{DAV:}status") or ""):
                    found = prop
                    continue
                for child in list(prop):
                    if given.get(child.tag):
                        prop.remove(child)
                if len(prop) == 0:
                    response.remove(propstat)
            if found is None:
                propstat = ET.Element("{DAV:}propstat")
                found = ET.SubElement(propstat, "{DAV:}prop")
                ET.SubElement(propstat, "{DAV:}status").text = "HTTP/1.1 200 OK"
                response.insert(1, propstat)
            for tag, value in given.items():
                if value and (wanted is None or tag in wanted) and found.find(tag) is None:
                    ET.SubElement(found, tag).text = value
            if href.startswith(DAV_ROOT) and asked_root != DAV_ROOT:
                href_element.text = asked_root + href[len(DAV_ROOT):]
        return ET.tostring(root, xml_declaration=True, encoding="utf-8")


for verb in ("GET", "HEAD", "PUT", "POST", "DELETE", "PROPFIND", "PROPPATCH", "MKCOL",
             "MOVE", "COPY", "OPTIONS", "LOCK", "UNLOCK"):
    setattr(Layer, "do_" + verb, Layer.handle_any)


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that is ended mid-request (the daemon stopped) is no fault of the server.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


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
        Layer.user = args.user
        Layer.root = os.path.abspath(args.root)
        Layer.credentials = "Basic " + base64.b64encode(
            ("%s:%s" % (args.user, args.password)).encode()).decode()
        server = Server(("127.0.0.1", args.port), Layer)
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
