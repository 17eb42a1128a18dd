#ifndef OCA_OCAVALUETEMPLATES_H
#define OCA_OCAVALUETEMPLATES_H

#include <cstdint>
#include <type_traits>

#include "IOcaMarshal.h"
#include "OcaEnumerations.h"
#include "OcaString.h"

// Value templates: generic code (lists, maps, event payloads, parameter tuples)
// treats scalars, enumerations and OCA data types alike through these.

template <typename T>
concept OcaEnumeration = std::is_enum_v<T> && requires { typename OcaEnumTraits<T>::WireType; };

template <typename T>
concept OcaMarshallable = std::is_base_of_v<IOcaMarshal, T>;

template <typename T>
concept OcaScalar = std::is_arithmetic_v<T>;

template <typename T>
void MarshalValue(const T& value, uint8_t** cursor, const IOcaWriter& writer)
{
    if constexpr (OcaEnumeration<T>) {
        writer.Write(static_cast<typename OcaEnumTraits<T>::WireType>(value), cursor);
    } else if constexpr (OcaMarshallable<T>) {
        value.Marshal(cursor, writer);
    } else {
        static_assert(OcaScalar<T>, "not an OCA value");
        writer.Write(value, cursor);
    }
}

// An enumeration outside its accepted range fails and leaves the destination
// unchanged; its bytes stay consumed.
template <typename T>
bool UnmarshalValue(T& value, uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    if constexpr (OcaEnumeration<T>) {
        using Traits = OcaEnumTraits<T>;
        typename Traits::WireType wire{};
        if (!reader.Read(left, cursor, wire)) {
            return false;
        }
        if (wire < Traits::kMinimum || wire > Traits::kMaximum) {
            return false;
        }
        value = static_cast<T>(wire);
        return true;
    } else if constexpr (OcaMarshallable<T>) {
        return value.Unmarshal(left, cursor, reader);
    } else {
        static_assert(OcaScalar<T>, "not an OCA value");
        return reader.Read(left, cursor, value);
    }
}

template <typename T>
uint32_t GetSizeValue(const T& value, const IOcaWriter& writer)
{
    if constexpr (OcaEnumeration<T>) {
        return writer.GetSize(static_cast<typename OcaEnumTraits<T>::WireType>(value));
    } else if constexpr (OcaMarshallable<T>) {
        return value.GetSize(writer);
    } else {
        static_assert(OcaScalar<T>, "not an OCA value");
        return writer.GetSize(value);
    }
}

OcaString ValueToString(bool value);
OcaString ValueToString(float value);
OcaString ValueToString(uint64_t value);
OcaString ValueToString(uint32_t value);
OcaString ValueToString(uint16_t value);
OcaString ValueToString(uint8_t value);
OcaString ValueToString(const OcaString& value);

template <OcaEnumeration T>
OcaString ValueToString(const T& value)
{
    const OcaEnumNames* names = OcaEnumTraits<T>::Names();
    static const OcaEnumNames kNoNames{0, 0, nullptr, false};
    return OcaEnumToString(static_cast<uint32_t>(static_cast<typename OcaEnumTraits<T>::WireType>(value)),
                           names != nullptr ? *names : kNoNames);
}

template <typename T>
T GetDefaultValue()
{
    if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(0);
    } else {
        return T{};
    }
}

template <typename T>
bool CompareValue(const T& first, const T& second)
{
    return first == second;
}

// Floats within 1e-16 of each other are equal; so are two NaNs and two
// infinities of either sign.
template <>
bool CompareValue<float>(const float& first, const float& second);

// Field-by-field helpers of composite types: fields in declaration order, back
// to back; reading stops at the first field that fails.
template <typename... T>
void MarshalFields(uint8_t** cursor, const IOcaWriter& writer, const T&... fields)
{
    (MarshalValue(fields, cursor, writer), ...);
}

template <typename... T>
bool UnmarshalFields(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader, T&... fields)
{
    return (UnmarshalValue(fields, left, cursor, reader) && ...);
}

template <typename... T>
uint32_t GetSizeFields(const IOcaWriter& writer, const T&... fields)
{
    return (GetSizeValue(fields, writer) + ... + 0u);
}

// Joins text pieces (OcaString or NUL-terminated text) into one log text.
template <typename... P>
OcaString ComposeText(const P&... pieces)
{
    OcaString text;
    ((text += OcaString(pieces)), ...);
    return text;
}

#endif
