#ifndef OCA_OCADEVICEMANAGER_H
#define OCA_OCADEVICEMANAGER_H

#include <cstdint>

#include "OcaRoot.h"

// The device manager as far as the object core needs it: the object whose
// lock locks the whole device, and the device's operational state, which
// tells the object tree when to stay quiet (while initialising and shutting
// down). Its identity methods, registry of managers and persistent settings
// are added on top of this. A singleton made on first use.
class OcaDeviceManager : public OcaRoot
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 1;

    enum OperationalState : uint8_t
    {
        kOperational = 0,
        kInitializing = 1,
        kUpdating = 2,
        kShuttingDown = 3,
    };

    static OcaDeviceManager* GetInstance();
    static void FreeInstance();

    const OcaClassID& GetClassID() const override;

    OperationalState GetOperationalState() const;
    void SetOperationalState(OperationalState state);

private:
    OcaDeviceManager();
    ~OcaDeviceManager() override = default;

    OperationalState m_operationalState = kInitializing;

    static OcaDeviceManager* s_instance;
};

#endif
