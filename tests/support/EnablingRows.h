#pragma once

#include "session/Session.h"

#include <QString>
#include <QTest>

#include <array>

// The enabling rule, stated once: for each state of a session (what is open, whether an FTP transfer runs,
// which command the Connect button shows), which commands are enabled. The session's test runs every row
// through a recording view, the window's test through its actions.
namespace EnablingRows {

enum class Link {
    None,  // nothing open; ServerType as the row gives it, left over from an earlier connection
    Device // connected to a simulated stream device
};

struct Row {
    const char* name;
    Link link;
    DeviceKind serverType; // with nothing open
    bool ftpBusy;
    bool bindDisconnect; // the Connect button is given Disconnect without a connection
    // What the rule gives: the command on the Connect button and whether it is enabled, Save and
    // Restore, Cancel. Disconnect is never disabled.
    Command button;
    bool buttonEnabled;
    bool saveAndRestore;
    bool cancel;
};

inline constexpr std::array<Row, 7> Rows{{
    {"idle", Link::None, DeviceKind::None, false, false, Command::Connect, true, false, false},
    // Without a device, "connected" needs an open connection: a type alone is not enough.
    {"type known but nothing open", Link::None, DeviceKind::Stream, false, false, Command::Connect, true,
     false, false},
    {"not connected, busy", Link::None, DeviceKind::None, true, false, Command::Connect, false, false, true},
    {"ftp transfer busy", Link::None, DeviceKind::Ftp, true, false, Command::Connect, false, false, true},
    {"busy while the button shows Disconnect", Link::None, DeviceKind::Ftp, true, true, Command::Disconnect,
     true, false, true},
    {"connected, not busy", Link::Device, DeviceKind::None, false, false, Command::Disconnect, true, true,
     false},
    {"connected, busy", Link::Device, DeviceKind::None, true, false, Command::Disconnect, true, false, true},
}};

// The column "row", an index into Rows, with one data row for each.
inline void addRows()
{
    QTest::addColumn<int>("row");
    for (size_t row = 0; row < Rows.size(); ++row)
        QTest::newRow(Rows[row].name) << int(row);
}

// Brings the session of a test session or a test window into the row's state: Connect to the stream
// device at deviceAddress when the row has one, then the fields, then the enabling rule.
template <typename Front>
void enter(Front& front, Session& session, const Row& row, const QString& deviceAddress)
{
    if (row.link == Link::Device)
        front.connectTo(deviceAddress);
    else
        session.ServerType = row.serverType;
    session.FtpBusy = row.ftpBusy;
    if (row.bindDisconnect)
        session.BindConnectButton(Command::Disconnect);
    session.UpdateActions();
}

} // namespace EnablingRows
