// Stand-ins for the two networks an OCP.1 controller connection deals with in
// tests: the host's network object, which answers nothing, and the connection's
// owner, which lends it message objects from pools and the OCP.1 codec.
#ifndef RUVI_TESTS_OCP1_TEST_NETWORKS_H
#define RUVI_TESTS_OCP1_TEST_NETWORKS_H

#include <cstdint>
#include <string>

#include "IOcp1Network.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1SocketConnection.h"
#include "Ocp1Writer.h"

namespace ocp1_test {

// Supplies an OCP.1 connection under test with the two collaborators it needs, which share no
// state. The host side initialises successfully but answers every query and change with false or
// zero and leaves the output arguments unwritten, so callers see their failure paths. The owner
// side builds its message pools in the constructor, hands objects out by message type and sorts
// them back by the same type. Messages belong to those pools, so they must not be used once the
// owner is destroyed.
class QuietHostNetwork : public IOcp1Network
{
public:
    bool Initialize() override { return true; }
    void Terminate() override {}
    bool GetMACAddress(uint32_t, uint8_t*, uint8_t) const override { return false; }
    uint32_t GetAvailableInterfaceIndexes(uint32_t*, uint32_t) override { return 0; }
    bool GetNetworkConfiguration(uint32_t, IPParametersType&, std::string&, uint8_t&, std::string&, std::string&,
                                 std::string&, uint64_t&, bool&) const override
    {
        return false;
    }
    bool CheckNetworkConfiguration(uint32_t, IPParametersType, const std::string&, uint8_t, const std::string&,
                                   const std::string&, const std::string&) const override
    {
        return false;
    }
    bool SetNetworkConfiguration(uint32_t, IPParametersType, const std::string&, uint8_t, const std::string&,
                                 const std::string&, const std::string&) override
    {
        return false;
    }
    bool BeginPassiveComponentUpdate(const std::string&, uint16_t, const std::string&) const override { return false; }
    bool GetNetworkStatistics(uint32_t, uint32_t&, uint32_t&) override { return false; }
    bool ClearNetworkStatistics(uint32_t) override { return false; }
};

// The message pools and codec the OCP.1 network object will own.
class MessagePoolNetwork : public Ocp1SocketConnection::INetwork
{
public:
    // The parameter pool comes first because the command, response and notification pools are
    // constructed with it. Keep-alives carry no parameters and do without.
    explicit MessagePoolNetwork(uint32_t bufferSize = 2048)
        : m_parameters(0, bufferSize),
          m_commands(0, m_parameters),
          m_responses(0, m_parameters),
          m_notifications(0, m_parameters),
          m_keepAlives(0)
    {
        // Initialised before the pools that draw on it; the destructor goes through the same list
        // backwards, so the parameters are torn down last.
        m_parameters.Initialize();
        m_commands.Initialize();
        m_responses.Initialize();
        m_notifications.Initialize();
        m_keepAlives.Initialize();
    }
    ~MessagePoolNetwork() override
    {
        m_keepAlives.Teardown();
        m_notifications.Teardown();
        m_responses.Teardown();
        m_commands.Teardown();
        m_parameters.Teardown();
    }
    // The message pools are tied to this object's own m_parameters, so a member-by-member copy
    // would not stand on its own.
    MessagePoolNetwork(const MessagePoolNetwork&) = delete;
    MessagePoolNetwork& operator=(const MessagePoolNetwork&) = delete;

    OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType type) override
    {
        switch (type) {
        case OcaHeader::OCA_MSG_CMD:
        case OcaHeader::OCA_MSG_CMD_RRQ:
            return m_commands.RetrieveCommand(type);
        case OcaHeader::OCA_MSG_NTF:
            return m_notifications.RetrieveObject();
        case OcaHeader::OCA_MSG_RSP:
            return m_responses.RetrieveObject();
        case OcaHeader::OCA_MSG_KEEP_ALIVE:
            // The switch affects retrieval alone. Keep-alives handed out before it was set can
            // still be returned, and the other message types are still served.
            return keepAlivesRunOut ? nullptr : m_keepAlives.RetrieveObject();
        }
        return nullptr;
    }
    void ReturnMessage(OcaMessageGeneral* message) override
    {
        // Null is accepted, so the result of a failed retrieval can be passed back without a
        // check.
        if (message == nullptr) {
            return;
        }
        // The message's type decides both the pool and the cast, so it must not have changed to
        // another pool's type since retrieval.
        switch (message->GetMessageType()) {
        case OcaHeader::OCA_MSG_CMD:
        case OcaHeader::OCA_MSG_CMD_RRQ:
            m_commands.ReturnObject(static_cast<Ocp1MessageCommand*>(message));
            break;
        case OcaHeader::OCA_MSG_NTF:
            m_notifications.ReturnObject(static_cast<Ocp1MessageNotification*>(message));
            break;
        case OcaHeader::OCA_MSG_RSP:
            m_responses.ReturnObject(static_cast<Ocp1MessageResponse*>(message));
            break;
        case OcaHeader::OCA_MSG_KEEP_ALIVE:
            m_keepAlives.ReturnObject(static_cast<Ocp1MessageKeepAlive*>(message));
            break;
        }
    }
    const IOcaReader& GetReader() const override { return m_reader; }
    const IOcaWriter& GetWriter() const override { return m_writer; }

    // Draws on the same pool as RetrieveMessage for OCA_MSG_RSP but keeps the concrete type, which
    // spares the test a cast. The response goes back through ReturnMessage.
    Ocp1MessageResponse* NewResponse() { return m_responses.RetrieveObject(); }

    // Makes every keep-alive retrieval fail, as an exhausted pool would.
    bool keepAlivesRunOut = false;

private:
    // Members are constructed in the order they are declared, whatever the initialiser list says,
    // so this one must stay above the three pools that take it.
    OcaMessageParameters::Pool m_parameters;
    Ocp1MessageCommand::Pool m_commands;
    Ocp1MessageResponse::Pool m_responses;
    Ocp1MessageNotification::Pool m_notifications;
    Ocp1MessageKeepAlive::Pool m_keepAlives;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
};

}  // namespace ocp1_test

#endif
