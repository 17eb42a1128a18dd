#ifndef OCA_OCP1MESSAGES_H
#define OCA_OCP1MESSAGES_H

#include <cstdint>

#include "ObjectPool.h"
#include "OcaMessages.h"

// OCP.1 layouts of the four message kinds. Each message of a command,
// response or notification starts with its own uint32 size (counting the size
// field); a size smaller than the fixed head or larger than the bytes left is
// a framing error and fails the read before anything is taken from it.
// GetSize is exactly what Marshal writes.

class Ocp1MessageCommand : public OcaMessageCommand
{
public:
    // size, handle, target, method level, method index, parameter count.
    static constexpr uint32_t kHeadSize = 17;

    explicit Ocp1MessageCommand(OcaMessageParameters::Pool& parameterPool) : OcaMessageCommand(parameterPool) {}
    ~Ocp1MessageCommand() override = default;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // Needs the type set to 0 or 1 beforehand (RetrieveCommand does it).
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

    class Pool;
};

class Ocp1MessageResponse : public OcaMessageResponse
{
public:
    // size, handle, status, parameter count.
    static constexpr uint32_t kHeadSize = 10;

    explicit Ocp1MessageResponse(OcaMessageParameters::Pool& parameterPool) : OcaMessageResponse(parameterPool) {}
    ~Ocp1MessageResponse() override = default;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

    class Pool;
};

class Ocp1MessageNotification : public OcaMessageNotification
{
public:
    // size, target, method level, method index, parameter count.
    static constexpr uint32_t kHeadSize = 13;

    explicit Ocp1MessageNotification(OcaMessageParameters::Pool& parameterPool)
        : OcaMessageNotification(parameterPool)
    {
    }
    ~Ocp1MessageNotification() override = default;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

    class Pool;
};

// The heartbeat travels as uint16 seconds or, from newer controllers, as
// uint32 milliseconds; the form is told by the keep-alive's size (the PDU size
// minus the header), so Unmarshal takes left as exactly the keep-alive's bytes.
// A heartbeat read in milliseconds is kept in that form for writing back and
// rounded up to whole seconds for supervision.
class Ocp1MessageKeepAlive : public OcaMessageKeepAlive
{
public:
    static constexpr uint32_t kSecondsSize = 2;
    static constexpr uint32_t kMillisecondsSize = 4;

    Ocp1MessageKeepAlive() = default;
    ~Ocp1MessageKeepAlive() override = default;

    // Seconds form.
    void WriteParameters(uint16_t heartbeatSeconds);
    void WriteHeartbeatMilliseconds(uint32_t heartbeatMilliseconds);
    bool IsInMilliseconds() const { return m_inMilliseconds; }
    uint32_t GetHeartbeatMilliseconds() const { return m_heartbeatMilliseconds; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // Fails unless left is 2 or 4 and the type is keep-alive.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

    class Pool;

private:
    bool m_inMilliseconds = false;
    uint32_t m_heartbeatMilliseconds = 0;
};

// Pools of the messages; the three with parameters bind each message to the
// parameter pool. Mutexes come from the host interface.
template <typename T>
class Ocp1MessagePoolBase : public ObjectPool<T>
{
public:
    using ObjectPool<T>::ObjectPool;

protected:
    void DestroyObject(T* object) override { delete object; }
    IOcfMutex* CreateMutex() override { return OcfHostInterface::GetInstance()->RetrieveMutex(); }
    void DestroyMutex(IOcfMutex* mutex) override { OcfHostInterface::GetInstance()->ReleaseMutex(mutex); }
};

template <typename T>
class Ocp1ParameterMessagePool : public Ocp1MessagePoolBase<T>
{
public:
    Ocp1ParameterMessagePool(uint16_t capacity, OcaMessageParameters::Pool& parameterPool)
        : Ocp1MessagePoolBase<T>(capacity), m_parameterPool(parameterPool)
    {
    }

protected:
    T* CreateObject() override { return new T(m_parameterPool); }

private:
    OcaMessageParameters::Pool& m_parameterPool;
};

class Ocp1MessageCommand::Pool : public Ocp1ParameterMessagePool<Ocp1MessageCommand>
{
public:
    using Ocp1ParameterMessagePool::Ocp1ParameterMessagePool;
    // A command of type 0 or 1; none when the pool is empty.
    Ocp1MessageCommand* RetrieveCommand(OcaHeader::OcaMessageType type);
};

class Ocp1MessageResponse::Pool : public Ocp1ParameterMessagePool<Ocp1MessageResponse>
{
public:
    using Ocp1ParameterMessagePool::Ocp1ParameterMessagePool;
};

class Ocp1MessageNotification::Pool : public Ocp1ParameterMessagePool<Ocp1MessageNotification>
{
public:
    using Ocp1ParameterMessagePool::Ocp1ParameterMessagePool;
};

class Ocp1MessageKeepAlive::Pool : public Ocp1MessagePoolBase<Ocp1MessageKeepAlive>
{
public:
    using Ocp1MessagePoolBase::Ocp1MessagePoolBase;

protected:
    Ocp1MessageKeepAlive* CreateObject() override { return new Ocp1MessageKeepAlive(); }
};

#endif
