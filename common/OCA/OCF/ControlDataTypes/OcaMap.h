/*
 * Keeps entries in a std::map and converts them to and from a count followed by key and value
 * pairs. Keys go through the free value templates and may be plain numbers, while values must be
 * class objects with their own Marshal, Unmarshal and GetSize. Because iteration follows key
 * order, the order of insertion does not affect the order on the wire.
 */
#ifndef OCA_OCAMAP_H
#define OCA_OCAMAP_H

#include <cstdint>
#include <map>

#include "IOcaMarshal.h"
#include "OcaString.h"
#include "OcaValueTemplates.h"

// One key and one value; a block builds one per entry it inserts into a map.
template <typename K, typename V>
class OcaMapItem
{
public:
    OcaMapItem() = default;
    OcaMapItem(const K& key, const V& value) : m_key(key), m_value(value) {}
    virtual ~OcaMapItem() = default;

    const K& GetKey() const { return m_key; }
    const V& GetValue() const { return m_value; }

private:
    K m_key = GetDefaultValue<K>();
    V m_value{};
};

// Entries ordered by ascending key, each key at most once; a 16-bit count on the wire.
template <typename K, typename V>
class OcaMap : public IOcaMarshal
{
public:
    static constexpr uint32_t kMaxWireCount = 0xFFFF;

    using Entries = std::map<K, V>;
    using const_iterator = typename Entries::const_iterator;

    OcaMap() = default;
    OcaMap(const OcaMap&) = default;
    OcaMap& operator=(const OcaMap&) = default;
    ~OcaMap() override = default;

    // An existing entry with the same key stays; the new one is dropped (false).
    bool Insert(const OcaMapItem<K, V>& item) { return m_entries.emplace(item.GetKey(), item.GetValue()).second; }
    // To replace a value, erase its key first.
    bool Insert(const K& key, const V& value) { return m_entries.emplace(key, value).second; }
    bool Erase(const K& key) { return m_entries.erase(key) > 0; }
    void Clear() { m_entries.clear(); }
    // Null when the key is absent.
    const V* Find(const K& key) const
    {
        auto found = m_entries.find(key);
        // The pointer survives inserting or erasing other keys, since std::map does not move its
        // entries. Erasing this key, Clear or Unmarshal ends its validity.
        return found == m_entries.end() ? nullptr : &found->second;
    }
    uint32_t GetCount() const { return static_cast<uint32_t>(m_entries.size()); }
    const Entries& GetEntries() const { return m_entries; }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // Uses the operator== of keys and values directly, not CompareValue as OcaList does.
    bool operator==(const OcaMap& other) const { return m_entries == other.m_entries; }
    bool operator!=(const OcaMap& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override
    {
        // The cast below would otherwise announce 65537 entries as 1.
        if (m_entries.size() > kMaxWireCount) {
            writer.MarkFailed();
            return;
        }
        writer.Write(static_cast<uint16_t>(m_entries.size()), cursor);
        for (const auto& [key, value] : m_entries) {
            MarshalValue(key, cursor, writer);
            value.Marshal(cursor, writer);
        }
    }

    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override
    {
        m_entries.clear();
        uint16_t count = 0;
        if (!reader.Read(left, cursor, count)) {
            return false;
        }
        // An entry takes at least one byte, so 300 announced entries with 40 bytes left fail
        // before the loop starts.
        if (count > left) {
            return false;
        }
        for (uint32_t index = 0; index < count; ++index) {
            K key = GetDefaultValue<K>();
            V value{};
            // The key is read first, and a failed key skips the value, because || stops at the
            // first true operand.
            if (!UnmarshalValue(key, left, cursor, reader) || !value.Unmarshal(left, cursor, reader)) {
                m_entries.clear();
                return false;
            }
            // Incoming keys need not be sorted. A repeated key is read in full but the first entry
            // stays, so GetCount() can be below the count read.
            m_entries.emplace(key, value);
        }
        return true;
    }

    uint32_t GetSize(const IOcaWriter& writer) const override
    {
        uint32_t size = writer.GetSize(uint16_t{0});
        for (const auto& [key, value] : m_entries) {
            // Mirrors Marshal: the template for the key, the value's own method for the value.
            size += GetSizeValue(key, writer) + value.GetSize(writer);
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
    Entries m_entries;
};

#endif
