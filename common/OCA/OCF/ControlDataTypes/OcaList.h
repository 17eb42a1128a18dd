/*
 * Keeps values in a vector and converts them to and from a count followed by the items. Work on
 * single items goes through free templates such as MarshalValue and CompareValue, so plain
 * numbers, like the uint32_t in OcaObjectListEventData, need no methods of their own. The count
 * limit applies on writing, not on adding.
 */
#ifndef OCA_OCALIST_H
#define OCA_OCALIST_H

#include <cstdint>
#include <vector>

#include "IOcaMarshal.h"
#include "OcaString.h"
#include "OcaValueTemplates.h"

// An ordered sequence of OCA values with a 16-bit count on the wire.
template <typename T>
class OcaList : public IOcaMarshal
{
public:
    static constexpr uint32_t kMaxWireCount = 0xFFFF;

    using Items = std::vector<T>;
    using const_iterator = typename Items::const_iterator;
    using iterator = typename Items::iterator;

    OcaList() = default;
    // Braces list the items: OcaList<uint32_t>{5} holds one item of value 5, not five items.
    OcaList(std::initializer_list<T> items) : m_items(items) {}
    OcaList(const OcaList&) = default;
    OcaList& operator=(const OcaList&) = default;
    ~OcaList() override = default;

    void Add(const T& item) { m_items.push_back(item); }
    void Clear() { m_items.clear(); }
    uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    // Not range-checked: index must be below GetCount().
    const T& operator[](uint32_t index) const { return m_items[index]; }
    T& operator[](uint32_t index) { return m_items[index]; }
    const Items& GetItems() const { return m_items; }
    Items& GetItems() { return m_items; }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }

    bool operator==(const OcaList& other) const
    {
        // Also keeps the loop below inside the other list.
        if (m_items.size() != other.m_items.size()) {
            return false;
        }
        for (size_t index = 0; index < m_items.size(); ++index) {
            if (!CompareValue(m_items[index], other.m_items[index])) {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const OcaList& other) const { return !(*this == other); }

    // More items than the count field holds marks the writer failed and writes nothing.
    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override
    {
        // Without this check the cast below would wrap: 65536 items would be announced as 0.
        if (m_items.size() > kMaxWireCount) {
            writer.MarkFailed();
            return;
        }
        writer.Write(static_cast<uint16_t>(m_items.size()), cursor);
        // Marshal returns nothing, so a failing item does not stop the loop and shows only in the
        // writer.
        for (const T& item : m_items) {
            MarshalValue(item, cursor, writer);
        }
    }

    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override
    {
        // Clearing first means that a failed count read leaves an empty list, not the old items.
        m_items.clear();
        uint16_t count = 0;
        if (!reader.Read(left, cursor, count)) {
            return false;
        }
        // Items are read one at a time and appended, so a large count reserves
        // nothing; every item takes at least one byte, so a count beyond the
        // bytes left fails at once.
        if (count > left) {
            return false;
        }
        for (uint32_t index = 0; index < count; ++index) {
            T item = GetDefaultValue<T>();
            // All or nothing: if the third of five items fails, the first two are dropped as well.
            if (!UnmarshalValue(item, left, cursor, reader)) {
                m_items.clear();
                return false;
            }
            m_items.push_back(item);
        }
        return true;
    }

    uint32_t GetSize(const IOcaWriter& writer) const override
    {
        // The value 0 only selects the 16-bit overload.
        uint32_t size = writer.GetSize(uint16_t{0});
        for (const T& item : m_items) {
            size += GetSizeValue(item, writer);
        }
        return size;
    }

    virtual OcaString ToString() const
    {
        OcaString text("count: ");
        text += ValueToString(GetCount());
        return text;
    }

private:
    Items m_items;
};

#endif
