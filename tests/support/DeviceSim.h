#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QStringList>

// Runs HalvorDeviceSim for one test on 127.0.0.1 (or another loopback address) with a free port:
//     DeviceSim sim;
//     QVERIFY(sim.start({"stream", "--payload-size", "5000"}));
//     socket.connectToHost(QHostAddress::LocalHost, sim.port());
// The simulator's stderr log goes to the test's stderr. The destructor stops the simulator.
class DeviceSim {
public:
    DeviceSim() = default;
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // arguments: the mode first, then its options. True once the simulator listens on address.
    bool start(const QStringList& arguments,
               const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const { return listeningPort; }
    // Ends the simulator at once, as a device that loses power: the system closes its connections.
    void kill();

private:
    QProcess process;
    quint16 listeningPort = 0;
};
