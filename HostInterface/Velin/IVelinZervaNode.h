#ifndef OCA_IVELINZERVANODE_H
#define OCA_IVELINZERVANODE_H

// A Zerva node of the product family; this platform makes none.
class IVelinZervaNode
{
public:
    IVelinZervaNode() = default;
    IVelinZervaNode(const IVelinZervaNode&) = delete;
    IVelinZervaNode& operator=(const IVelinZervaNode&) = delete;
    virtual ~IVelinZervaNode() = default;
};

#endif
