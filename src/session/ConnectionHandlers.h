#pragma once

class Session;

// The Connect and Disconnect commands, the notifications of the control connection, a stream device's
// greeting wait and the choice of the device kind.
class ConnectionHandlers {
public:
    explicit ConnectionHandlers(Session& session);

    void ActionConnectExecute();
    void ActionDisconnectExecute();

    void ClientSocketLookup();
    void ClientSocketConnecting();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError(int errorEvent, int* errorCode);

private:
    void RunGreetingWait();

    Session& s_;
};
