#ifndef OCA_OCABLOCK_H
#define OCA_OCABLOCK_H

#include <cstdint>
#include <map>
#include <vector>

#include "OcaList.h"
#include "OcaMap.h"
#include "OcaWorker.h"
#include "OcfLogSite.h"

// A worker that contains other objects. The root block (number 100) holds
// the device's object tree; the class hands out object numbers for objects
// made at run time and signal-path IDs shared by every block.
//
// A block holds its own mutex while it asks its members; a member therefore
// never calls into its block with its own mutex held. Members are not owned.
class OcaBlock : public OcaWorker
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t ROOT_BLOCK_OBJECT_NUMBER = 100;
    static constexpr uint32_t kRootBlockType = 1;
    // Numbers up to here are the managers'; run-time numbers come after.
    static constexpr uint32_t kLastReservedObjectNumber = 4095;

    // Accepts or refuses signal-path changes that controllers request.
    class ISignalPathDelegate
    {
    public:
        virtual ~ISignalPathDelegate() = default;
        virtual OcaStatus OnAddSignalPath(OcaBlock& block, const OcaSignalPath& path) = 0;
        virtual OcaStatus OnDeleteSignalPath(OcaBlock& block, const OcaSignalPath& path) = 0;
    };

    OcaBlock(uint32_t objectNumber, bool lockable, const OcaString& role, const OcaList<OcaPort>& ports,
             uint32_t type);
    // Lets go of every member (their Owner becomes 0), then leaves its own owner.
    ~OcaBlock() override;

    static OcaBlock* GetRootBlock();
    static void FreeRootBlock();
    // 0 when no number is left.
    static uint32_t GetNewObjectNumber();
    static void SetSignalPathDelegate(ISignalPathDelegate* delegate);

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override;
    void SessionLost(uint16_t session) override;
    const OcaClassID& GetClassID() const override;
    OcaStatus SetEnabledValue(bool enabled) override;
    OcaStatus SetLatencyValue(float latency) override;

    OcaStatus GetType(uint32_t& type) const;
    OcaRoot* GetObject(uint32_t objectNumber) const;
    // Takes in an agent, worker or basic worker that has no owner yet and
    // whose number is free in this block.
    bool AddObject(OcaRoot& object);
    void RemoveObject(uint32_t objectNumber);
    OcaStatus GetMembers(OcaList<OcaObjectIdentification>& members) const;
    OcaStatus GetMembersRecursive(OcaList<OcaBlockMember>& members) const;
    OcaStatus GetSignalPaths(OcaMap<uint16_t, OcaSignalPath>& paths) const;
    OcaStatus GetSignalPathsRecursive(OcaMap<uint16_t, OcaSignalPath>& paths) const;
    // internal: requested by the device itself, so no delegate is needed.
    OcaStatus AddSignalPath(const OcaSignalPath& path, bool internal, uint16_t& newID);
    OcaStatus DeleteSignalPath(uint16_t id, bool internal);
    void OnPortDeleted(uint32_t ownerObjectNumber, const OcaPortID& portID);

private:
    enum class MemberKind
    {
        kAgent,
        kWorker,
        kBasicWorker,
        kOther,
    };
    static MemberKind Classify(OcaRoot& object);
    static bool GetOwnerOf(OcaRoot& object, MemberKind kind, uint32_t& owner, OcaStatus& status);
    static void SetOwnerOf(OcaRoot& object, MemberKind kind, OcaBlock* owner);
    static bool HasPort(OcaRoot* owner, const OcaPortID& id);
    // Callers hold the mutex.
    OcaStatus CollectMembers(OcaList<OcaObjectIdentification>& members) const;
    bool TouchesMember(const OcaSignalPath& path) const;
    // A failure is logged under the caller's site.
    void RaiseMembersChanged(OcaPropertyChangeType changeType, const char* failureText, OcfLogSite where = {});
    void RaiseSignalPathsChanged(const OcaMap<uint16_t, OcaSignalPath>& paths, OcaPropertyChangeType changeType);

    const uint32_t m_type;
    std::map<uint32_t, OcaRoot*> m_members;
    std::vector<OcaBlock*> m_subBlocks;
    OcaMap<uint16_t, OcaSignalPath> m_signalPaths;

    static OcaBlock* s_rootBlock;
    // Guarded by the root block's mutex.
    static uint32_t m_lastObjectNumber;
    static uint16_t m_lastSignalPathID;
    static ISignalPathDelegate* m_signalPathDelegate;
};

#endif
