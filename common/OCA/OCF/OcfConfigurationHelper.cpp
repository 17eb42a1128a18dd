/*
 * Keeps one borrowed handler pointer: registration fills the slot only while it is empty, and
 * unregistration clears it only for the handler that holds it.
 */
#include "OcfConfigurationHelper.h"

OcfConfigurationHelper::IConfigurationChangedEventHandler* OcfConfigurationHelper::s_handler = nullptr;

bool OcfConfigurationHelper::RegisterEventHandler(IConfigurationChangedEventHandler& handler)
{
    if (s_handler != nullptr) {
        return false;
    }
    s_handler = &handler;
    return true;
}

void OcfConfigurationHelper::UnregisterEventHandler(const IConfigurationChangedEventHandler& handler)
{
    if (s_handler == &handler) {
        s_handler = nullptr;
    }
}
