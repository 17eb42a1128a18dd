#ifndef OCA_OCAMANAGER_H
#define OCA_OCAMANAGER_H

#include <cstdint>

#include "OcaRoot.h"

// Base of the device's managers: a name, and membership of the device
// manager's registry from Initialize to Shutdown, through which controllers
// and the command handler find the manager by its fixed object number.
class OcaManager : public OcaRoot
{
public:
    static const OcaClassID CLASS_ID;

    // Every manager of this device passes the same text as role and name.
    OcaManager(uint32_t objectNumber, const OcaString& role, const OcaString& name);

    const OcaClassID& GetClassID() const override;

    // Registers with the device manager; false when its number is taken.
    virtual bool Initialize();
    // Leaves the registry; always true.
    virtual bool Shutdown();

    const OcaString& GetName() const { return m_name; }

private:
    const OcaString m_name;
};

#endif
