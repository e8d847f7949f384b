#ifndef NETWORKGATE_H
#define NETWORKGATE_H

// Whether the network is fit for a folder run: some network is up and, unless mobile data is
// allowed, the default one is Ethernet or WLAN. Logs what it finds and why it refuses.
// Qt 5 asks bearer management, Qt 6 the network information backend; one body each.
bool networkAllows(bool mobileData);

#endif // NETWORKGATE_H
