#ifndef OCA_OCAWORKER_H
#define OCA_OCAWORKER_H

#include <cstdint>
#include <set>

#include "OcaList.h"
#include "OcaRoot.h"

class OcaBlock;

// Base of the objects that do signal work: enabled flag, ports, label, owning
// block and latency. A concrete worker takes part through the value hooks;
// the defaults refuse enabling and port changes (NotImplemented).
class OcaWorker : public OcaRoot
{
public:
    static const OcaClassID CLASS_ID;

    OcaWorker(uint32_t objectNumber, bool lockable, const OcaString& role, const OcaList<OcaPort>& ports);
    // Leaves its owner block first.
    ~OcaWorker() override;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    virtual void SetOwner(OcaBlock* owner);
    virtual OcaStatus GetEnabledValue(bool& enabled) const;
    virtual OcaStatus SetEnabledValue(bool enabled);
    virtual OcaStatus GetLatencyValue(float& latency) const;
    virtual OcaStatus SetLatencyValue(float latency);
    virtual OcaStatus AddPortValue(const OcaPortID& id);
    virtual OcaStatus DeletePortValue(const OcaPortID& id);

    OcaStatus GetEnabled(bool& enabled) const;
    OcaStatus SetEnabled(bool enabled);
    OcaStatus GetPorts(OcaList<OcaPort>& ports) const;
    OcaStatus GetPortName(const OcaPortID& id, OcaString& name) const;
    OcaStatus SetPortName(const OcaPortID& id, const OcaString& name);
    OcaStatus AddPort(const OcaString& name, OcaPortMode mode, OcaPortID& id);
    OcaStatus DeletePort(const OcaPortID& id);
    OcaStatus GetLabel(OcaString& label) const;
    OcaStatus SetLabel(const OcaString& label);
    OcaStatus GetOwner(uint32_t& owner) const;
    OcaStatus GetLatency(float& latency) const;
    OcaStatus SetLatency(float latency);
    bool GetPort(const OcaPortID& id, OcaPort& port) const;

protected:
    // The same operations for a caller that holds the mutex already.
    bool InternalGetPort(const OcaPortID& id, OcaPort& port) const;
    OcaStatus InternalAddPort(const OcaString& name, OcaPortMode mode, OcaPortID& id, OcaList<OcaPort>& after);
    // ownerToTell: the block to tell of the deletion once the mutex is released.
    OcaStatus InternalDeletePort(const OcaPortID& id, OcaList<OcaPort>& after, OcaBlock*& ownerToTell);

private:
    int32_t FindPort(const OcaPortID& id) const;
    void RaisePortsChanged(const OcaList<OcaPort>& ports, OcaPropertyChangeType changeType);

    bool m_enabled = true;
    OcaList<OcaPort> m_ports;
    std::set<uint16_t> m_portIndexes;
    OcaString m_label;
    OcaBlock* m_owner = nullptr;
    float m_latency = 0.0f;
    uint16_t m_lastPortIndex = 0;
};

// A lighter worker with exactly one port and no methods of its own level.
class OcaBasicWorker : public OcaRoot
{
public:
    static const OcaClassID CLASS_ID;

    OcaBasicWorker(uint32_t objectNumber, bool lockable, const OcaString& role, const OcaPort& port);
    // Leaves its owner block first.
    ~OcaBasicWorker() override;

    const OcaClassID& GetClassID() const override;

    virtual void SetOwner(OcaBlock* owner);
    bool GetPort(const OcaPortID& id, OcaPort& port) const;
    OcaStatus GetPorts(OcaList<OcaPort>& ports) const;
    OcaStatus GetOwner(uint32_t& owner) const;

private:
    OcaPort m_port;
    OcaBlock* m_owner = nullptr;
};

#endif
