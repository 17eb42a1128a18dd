/*
 * Keeps an intrusive doubly linked list consistent while nodes are put in, moved and taken out.
 * Each insertion first runs hal_list_remove, so a node can move within its list or over from
 * another one, and link_between then does the linking and counting. Every linked node points back
 * to its list, which is how removal finds the head, tail and count to correct. The validators only
 * read.
 */
#include "hal_list.h"

#include <cassert>

namespace {

// The node must be unlinked, and prev and next must be neighbours. A null prev makes the node the
// head, a null next the tail; in an empty list both are null and it becomes both.
void link_between(hal_list* list, hal_list_node* prev, hal_list_node* next, hal_list_node* node)
{
    node->list = list;
    node->prev = prev;
    node->next = next;
    if (prev != nullptr)
        prev->next = node;
    else
        list->head = node;
    if (next != nullptr)
        next->prev = node;
    else
        list->tail = node;
    list->count += 1;
}

} // namespace

void hal_list_insert_head(hal_list* list, hal_list_node* node)
{
    assert(list != nullptr && node != nullptr);
    hal_list_remove(node);
    // The head is read after the removal: had the node been the head itself, a value read earlier
    // would link it to itself.
    link_between(list, nullptr, list->head, node);
}

void hal_list_insert_tail(hal_list* list, hal_list_node* node)
{
    assert(list != nullptr && node != nullptr);
    hal_list_remove(node);
    link_between(list, list->tail, nullptr, node);
}

void hal_list_insert_before(hal_list_node* before, hal_list_node* node)
{
    assert(before != nullptr && node != nullptr && before->list != nullptr);
    // A node is already "before itself"; unlinking it first would lose the anchor.
    if (node == before)
        return;
    hal_list* list = before->list;
    if (list->head == before) {
        hal_list_insert_head(list, node);
    } else {
        hal_list_remove(node);
        // Read the neighbour only now: taking the node out may have changed it.
        link_between(list, before->prev, before, node);
    }
}

void hal_list_insert_after(hal_list_node* after, hal_list_node* node)
{
    assert(after != nullptr && node != nullptr && after->list != nullptr);
    if (node == after)
        return;
    hal_list* list = after->list;
    if (list->tail == after) {
        hal_list_insert_tail(list, node);
    } else {
        hal_list_remove(node);
        // With A, B, C and a call to put B after A, the removal leaves A followed by C, so B goes
        // back between them. Reading after->next earlier would give B as its own neighbour.
        link_between(list, after, after->next, node);
    }
}

void hal_list_remove(hal_list_node* node)
{
    assert(node != nullptr);
    hal_list* list = node->list;
    if (list == nullptr)
        return;
    assert(list->count > 0);
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    list->count -= 1;
    // Without a list pointer a second removal does nothing.
    node->list = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
}

// Tests run from the node outwards and the first failure is the result, so null pointers are ruled
// out before they are followed.
uint32_t hal_list_node_validate(const hal_list_node* node)
{
    uint32_t result = HAL_LIST_OK;
    if (node == nullptr)
        result = HAL_LIST_BAD_NONE;
    else if (node->list == nullptr)
        result = HAL_LIST_BAD_NOT_IN_LIST;
    else if (node->prev != nullptr && node->prev->list != node->list)
        result = HAL_LIST_BAD_PREV_LIST;
    else if ((node->prev == nullptr) != (node->list->head == node))
        result = HAL_LIST_BAD_HEAD;
    else if ((node->next == nullptr) != (node->list->tail == node))
        result = HAL_LIST_BAD_TAIL;
    else if (node->prev != nullptr && node->prev->next != node)
        result = HAL_LIST_BAD_PREV_NEXT;
    else if (node->next != nullptr && node->next->prev != node)
        result = HAL_LIST_BAD_NEXT_PREV;
    return result;
}

uint32_t hal_list_validate(const hal_list* list, const hal_list_node** bad_node)
{
    uint32_t result = HAL_LIST_OK;
    const hal_list_node* bad = nullptr;
    if (list == nullptr) {
        result = HAL_LIST_BAD_NONE;
    } else if ((list->head == nullptr) != (list->tail == nullptr)) {
        result = HAL_LIST_BAD_HEAD_TAIL;
    } else {
        // With a count of 2 and three linked nodes, the third is reported as the bad one.
        uint32_t walked = 0;
        for (const hal_list_node* node = list->head; node != nullptr && result == HAL_LIST_OK; node = node->next) {
            // More nodes than counted also ends the walk, so a corrupted ring cannot loop for ever.
            if (walked == list->count)
                result = HAL_LIST_BAD_COUNT;
            else
                result = hal_list_node_validate(node);
            if (result != HAL_LIST_OK)
                bad = node;
            walked += 1;
        }
        // Too few nodes for the count: no single node is at fault, so bad_node receives null.
        if (result == HAL_LIST_OK && walked != list->count)
            result = HAL_LIST_BAD_COUNT;
    }
    if (bad_node != nullptr)
        *bad_node = bad;
    return result;
}
