#ifndef OCA_IOCFSELECTABLE_H
#define OCA_IOCFSELECTABLE_H

#include <cstdint>

// Something the main loop or a worker can wait on.
class IOcfSelectable
{
public:
    virtual ~IOcfSelectable() = default;
    // The OS descriptor to wait on.
    virtual int32_t GetDescriptor() const = 0;
    // True when data is already buffered above the descriptor (decrypted TLS
    // bytes), so that a read succeeds without the descriptor being ready.
    virtual bool ReceiveDataPending() const = 0;
};

#endif
