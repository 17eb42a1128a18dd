// Request slots of a zgcp2 client: a fixed table of messages, lent out to the
// client's user one at a time and matched to their answers by sequence number.
//
// Both zgcp2 clients keep their requests here. Their request handles are
// distinct public types, so the table is written once over the slot type; a
// slot type has the members
//     Client* client; uint32_t index; uint32_t state; zgcp2_message* message;
// and state holds ZGCP2_REQUEST_SLOT_INACTIVE or ZGCP2_REQUEST_SLOT_ACTIVE.
// The table owns the slots and their messages. Internal to the clients.
#pragma once

#include <cstdint>
#include <new>

#include "hal_error.h"
#include "zgcp2_message.h"

constexpr uint32_t ZGCP2_REQUEST_SLOT_INACTIVE = 0;
constexpr uint32_t ZGCP2_REQUEST_SLOT_ACTIVE = 1;

// Zero-initialised it is an empty table.
template <typename Request>
struct zgcp2_request_table {
    Request* slots;
    uint32_t limit;
    uint32_t num_pending;
};

template <typename Request>
void zgcp2_request_table_free(zgcp2_request_table<Request>* table)
{
    for (uint32_t i = 0; table->slots != nullptr && i < table->limit; ++i)
        zgcp2_message_delete(table->slots[i].message);
    delete[] table->slots;
    table->slots = nullptr;
    table->limit = 0;
    table->num_pending = 0;
}

// Gives the table limit slots (0 counts as 1), each inactive with a fresh
// message of the head version that stamp then prepares for the client. A
// table of that size stays as it is, and so does the old one when the new
// one cannot be had. The caller makes sure that no slot is lent out: its
// user would be left pointing into freed memory.
template <typename Request, typename Client>
hal_error zgcp2_request_table_set_limit(zgcp2_request_table<Request>* table, Client* client, uint32_t head_version,
                                        uint32_t limit, void (*stamp)(Client*, Request*, uint32_t))
{
    hal_error result = HAL_ERROR_SUCCESS;
    const uint32_t wanted = limit != 0 ? limit : 1;
    if (wanted != table->limit) {
        zgcp2_request_table<Request> fresh{};
        fresh.slots = new (std::nothrow) Request[wanted]();
        if (fresh.slots == nullptr)
            result = HAL_ERROR_NOMEMORY;
        else
            fresh.limit = wanted;
        for (uint32_t i = 0; result == HAL_ERROR_SUCCESS && i < wanted; ++i) {
            fresh.slots[i].client = client;
            fresh.slots[i].index = i;
            fresh.slots[i].state = ZGCP2_REQUEST_SLOT_INACTIVE;
            fresh.slots[i].message = zgcp2_message_new(head_version);
            if (fresh.slots[i].message == nullptr)
                result = HAL_ERROR_NOMEMORY;
        }
        if (result == HAL_ERROR_SUCCESS) {
            stamp(client, fresh.slots, fresh.limit);
            zgcp2_request_table_free(table);
            *table = fresh;
        } else {
            zgcp2_request_table_free(&fresh);
        }
    }
    return result;
}

// The first inactive slot, now active; HAL_ERROR_NOBUFS when all are lent out.
template <typename Request>
hal_error zgcp2_request_table_allocate(zgcp2_request_table<Request>* table, Request** out)
{
    hal_error result = HAL_ERROR_NOBUFS;
    for (uint32_t i = 0; result != HAL_ERROR_SUCCESS && i < table->limit; ++i) {
        Request* request = &table->slots[i];
        if (request->state == ZGCP2_REQUEST_SLOT_INACTIVE) {
            request->state = ZGCP2_REQUEST_SLOT_ACTIVE;
            table->num_pending += 1;
            *out = request;
            result = HAL_ERROR_SUCCESS;
        }
    }
    return result;
}

// Releasing an inactive slot does nothing, so that a slot given back twice
// cannot bring the count below the slots really lent out.
template <typename Request>
void zgcp2_request_table_release(zgcp2_request_table<Request>* table, Request* request)
{
    if (request->state == ZGCP2_REQUEST_SLOT_ACTIVE) {
        request->state = ZGCP2_REQUEST_SLOT_INACTIVE;
        table->num_pending -= 1;
    }
}

template <typename Request>
Request* zgcp2_request_table_at(zgcp2_request_table<Request>* table, uint32_t index)
{
    return index < table->limit ? &table->slots[index] : nullptr;
}

// The active slot whose message went out with this sequence number, or NULL.
template <typename Request>
Request* zgcp2_request_table_find_active(zgcp2_request_table<Request>* table, uint16_t seqnum)
{
    Request* found = nullptr;
    for (uint32_t i = 0; found == nullptr && i < table->limit; ++i) {
        Request* request = &table->slots[i];
        if (request->state == ZGCP2_REQUEST_SLOT_ACTIVE && zgcp2_message_get_seqnum(request->message) == seqnum)
            found = request;
    }
    return found;
}
