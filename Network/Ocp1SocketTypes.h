#ifndef OCA_OCP1SOCKETTYPES_H
#define OCA_OCP1SOCKETTYPES_H

#include <cstdint>

// The IP version of a socket.
enum SocketNetworkProtocolType : uint8_t
{
    kSocketNetworkProtocolIPv4 = 0,
    kSocketNetworkProtocolIPv6 = 1,
};

// The transport of a socket, as its IP protocol number.
enum SocketTransportProtocolType : uint8_t
{
    kSocketTransportProtocolTCP = 6,
    kSocketTransportProtocolUDP = 17,
};

#endif
