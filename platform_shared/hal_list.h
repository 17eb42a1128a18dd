// hal_list: intrusive doubly linked list; nodes live inside the listed records.
//
// A node is in at most one list, and a list's count always equals the number of
// nodes reachable from its head. Passing a null list or node, or a node that must
// be in a list but is not, is a programming error and stops the process with an
// assertion; the validators check the invariants without stopping.
#pragma once

#include <cstdint>

struct hal_list;

struct hal_list_node {
    void* record;       // the record that holds this node
    hal_list* list;     // the list the node is in, or none
    hal_list_node* next;
    hal_list_node* prev;
};

struct hal_list {
    uint32_t count;
    hal_list_node* head;
    hal_list_node* tail;
};

// Results of the validators.
enum : uint32_t {
    HAL_LIST_OK = 0,
    HAL_LIST_BAD_NONE = 1,
    HAL_LIST_BAD_HEAD_TAIL = 2,
    HAL_LIST_BAD_NOT_IN_LIST = 3,
    HAL_LIST_BAD_PREV_LIST = 4,
    HAL_LIST_BAD_HEAD = 5,
    HAL_LIST_BAD_TAIL = 6,
    HAL_LIST_BAD_PREV_NEXT = 7,
    HAL_LIST_BAD_NEXT_PREV = 8,
    HAL_LIST_BAD_COUNT = 9,
};

inline void hal_list_init(hal_list* list)
{
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
}

inline void hal_list_node_init(hal_list_node* node, void* record)
{
    node->record = record;
    node->list = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
}

// Both take the node out of any list it is in first.
void hal_list_insert_head(hal_list* list, hal_list_node* node);
void hal_list_insert_tail(hal_list* list, hal_list_node* node);
// The reference node must be in a list; the node joins that list next to it.
void hal_list_insert_before(hal_list_node* before, hal_list_node* node);
void hal_list_insert_after(hal_list_node* after, hal_list_node* node);
// A node in no list is left unchanged.
void hal_list_remove(hal_list_node* node);
// Walks from the head and reports the first bad node through bad_node (may be none).
uint32_t hal_list_validate(const hal_list* list, const hal_list_node** bad_node);
uint32_t hal_list_node_validate(const hal_list_node* node);
