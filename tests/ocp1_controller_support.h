// What the tests that play an OCP.1 controller against the device on
// loopback share beyond the bytes (ocp1_bytes.h): the host factory that
// gives the device real TCP sockets and a host network that answers nothing.
#ifndef RUVI_TESTS_OCP1_CONTROLLER_SUPPORT_H
#define RUVI_TESTS_OCP1_CONTROLLER_SUPPORT_H

#include <cstdint>

#include "LinuxOcp1Socket.h"
#include "Ocp1HostInterfaceFactory.h"
#include "ocp1_bytes.h"
#include "ocp1_test_networks.h"

namespace ocp1_controller {

class SocketFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};

}  // namespace ocp1_controller

#endif
