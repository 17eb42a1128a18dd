#ifndef OCA_OCADIRECTOR_H
#define OCA_OCADIRECTOR_H

#include <cstdint>

class OcaBuilder;

// The order in which the device's managers and root block come to life and
// go again. The device manager comes first among the managers, because every
// other manager registers with it when it starts. A failed step stops the
// walk and is reported only by the answer; nothing done before it is undone.
class OcaDirector
{
public:
    OcaDirector(OcaBuilder& builder, uint16_t nrEvents, bool library, bool allowSecure);

    bool ConstructObjects();
    // The reverse of ConstructObjects.
    bool DestructObjects();

private:
    OcaBuilder& m_builder;
    const uint16_t m_nrEvents;
    const bool m_library;
    const bool m_allowSecure;
};

#endif
