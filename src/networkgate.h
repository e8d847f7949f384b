// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NETWORKGATE_H
#define NETWORKGATE_H

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// The network as it is at one moment: the medium of the connection in use, None when no
// network is up, and whether the user marked that connection metered.
struct NetworkState
{
    enum Medium { None, Ethernet, WLAN, Bluetooth, Cellular, Unknown };
    Medium medium = None;
    bool metered = false;

    QString name() const; // as the gate logs it
    bool isUp() const { return medium != None; }
    bool allows(bool mobileData) const;
};

// Reads NetworkManager, else ConnMan, else the interfaces, each D-Bus call with a short
// deadline; a service that does not answer in time is judged from the interfaces.
NetworkState readNetwork();

// The gate of a folder run: reads the network now, logs what it found and why it refuses.
bool networkAllows(bool mobileData);

// Says when the network may have changed: the network service's own signals, the service
// coming or going, and the kernel's link and address events. Watches nothing until started.
class NetworkWatch : public QObject
{
    Q_OBJECT

public:
    explicit NetworkWatch(QObject *parent = nullptr);
    ~NetworkWatch() override;

    void start();
    void stop();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void serviceSignal();
    void kernelEvent();

private:
    void subscribe(bool on); // to the network services' own signals

    bool m_active = false;
    int m_netlink = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};

#endif // NETWORKGATE_H
