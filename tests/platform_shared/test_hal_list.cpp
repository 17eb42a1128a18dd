/*
 * Checks a doubly linked list whose nodes live in the caller's memory and know their record and
 * the list they are in. A Fixture supplies five nodes and two lists; a test links some of them and
 * reads the result back with order_of, which walks both ways, and with hal_list_validate. Insert
 * and validate cases carry their step as a function: the first kind must leave a sound list in a
 * given order, the second breaks a list of three and must yield a given code and node.
 */
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_list.h"

namespace {

// Nodes 0 to 2 form the usual list of tail3, node 3 is the newcomer to it, and node 4 stays in no
// list.
constexpr int kNodes = 5;

// Five records 0..4, each holding its node, and two lists.
struct Fixture {
    // Each record holds its own index, so the order of a list reads as a plain vector of numbers.
    int values[kNodes] = {0, 1, 2, 3, 4};
    hal_list_node nodes[kNodes];
    hal_list first;
    hal_list second;

    // Nodes point at values and, once linked, at the lists and each other, all inside this object.
    // A copied or moved Fixture would still point into the old one, so it is built in place and
    // passed by reference.
    Fixture()
    {
        hal_list_init(&first);
        hal_list_init(&second);
        for (int i = 0; i < kNodes; ++i)
            hal_list_node_init(&nodes[i], &values[i]);
    }

    hal_list_node* n(int i) { return &nodes[i]; }
};

// The records from head to tail, also checking the backward links agree.
std::vector<int> order_of(const hal_list& list)
{
    std::vector<int> forward;
    // Both walks stop at a null link and nowhere else, so a list with a ring must not be passed
    // here.
    for (const hal_list_node* node = list.head; node != nullptr; node = node->next)
        forward.push_back(*static_cast<int*>(node->record));
    std::vector<int> backward;
    // Inserting at the front turns the walk from tail to head into head to tail order, so a single
    // wrong prev makes the two vectors differ.
    for (const hal_list_node* node = list.tail; node != nullptr; node = node->prev)
        backward.insert(backward.begin(), *static_cast<int*>(node->record));
    EXPECT_EQ(forward, backward);
    return forward;
}

TEST(ListInit, EmptyListAndUnlinkedNode)
{
    // Count and pointers start with values that are wrong for an empty list, so init has to write
    // every field. The pointers of value 1 are never followed.
    hal_list list{7, reinterpret_cast<hal_list_node*>(1), reinterpret_cast<hal_list_node*>(1)};
    hal_list_init(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);

    int record = 0;
    hal_list_node node;
    hal_list_node_init(&node, &record);
    EXPECT_EQ(node.record, &record);
    EXPECT_EQ(node.list, nullptr);
    EXPECT_EQ(node.next, nullptr);
    EXPECT_EQ(node.prev, nullptr);
    EXPECT_EQ(hal_list_validate(&list, nullptr), HAL_LIST_OK);
}

// The steps start from a fixture with both lists empty and work on the first; expected gives its
// order from head to tail and, by its size, its count.
struct InsertCase {
    const char* name;
    std::function<void(Fixture&)> steps;
    std::vector<int> expected;
};

void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class ListInsert : public testing::TestWithParam<InsertCase> {};

TEST_P(ListInsert, LinksInExpectedOrderAndStaysSound)
{
    Fixture f;
    GetParam().steps(f);
    EXPECT_EQ(order_of(f.first), GetParam().expected);
    EXPECT_EQ(f.first.count, GetParam().expected.size());
    // Starts as a real node, so the null found afterwards shows that validate clears the output
    // when the list is sound.
    const hal_list_node* bad = f.n(0);
    EXPECT_EQ(hal_list_validate(&f.first, &bad), HAL_LIST_OK);
    EXPECT_EQ(bad, nullptr);
    for (const hal_list_node* node = f.first.head; node != nullptr; node = node->next)
        EXPECT_EQ(node->list, &f.first);
}

// The common starting point: the first list holds 0, 1, 2, with 0 as head and 2 as tail.
void tail3(Fixture& f)
{
    for (int i = 0; i < 3; ++i)
        hal_list_insert_tail(&f.first, f.n(i));
}

// In the before and after inserts the first argument is the reference, which must be in a list,
// and the second is the node to place. A node that is already linked is moved and not linked
// twice, so the count stays at 3 in the rows that move one.
INSTANTIATE_TEST_SUITE_P(
    Table, ListInsert,
    testing::Values(
        InsertCase{"tail_appends", tail3, {0, 1, 2}},
        InsertCase{"head_prepends",
                   [](Fixture& f) {
                       // 0 goes in first, then 1 ahead of it, then 2 ahead of both, giving 2, 1,
                       // 0.
                       for (int i = 0; i < 3; ++i)
                           hal_list_insert_head(&f.first, f.n(i));
                   },
                   {2, 1, 0}},
        InsertCase{"before_head_becomes_head",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_before(f.n(0), f.n(3));
                   },
                   {3, 0, 1, 2}},
        InsertCase{"before_middle",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_before(f.n(2), f.n(3));
                   },
                   {0, 1, 3, 2}},
        InsertCase{"after_tail_becomes_tail",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_after(f.n(2), f.n(3));
                   },
                   {0, 1, 2, 3}},
        InsertCase{"after_middle",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_after(f.n(0), f.n(3));
                   },
                   {0, 3, 1, 2}},
        InsertCase{"head_moves_node_within_list",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_head(&f.first, f.n(2));
                   },
                   {2, 0, 1}},
        InsertCase{"tail_moves_node_within_list",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_tail(&f.first, f.n(0));
                   },
                   {1, 2, 0}},
        // The node is the head and the reference's only predecessor: it must end up head again.
        InsertCase{"before_own_successor_keeps_order",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_before(f.n(1), f.n(0));
                   },
                   {0, 1, 2}},
        InsertCase{"after_own_predecessor_keeps_order",
                   [](Fixture& f) {
                       tail3(f);
                       hal_list_insert_after(f.n(1), f.n(2));
                   },
                   {0, 1, 2}},
        InsertCase{"before_moves_tail_to_front_of_middle",
                   [](Fixture& f) {
                       // Node 2 is the tail; taking it out makes 1 the tail, and it then goes
                       // between 0 and 1.
                       tail3(f);
                       hal_list_insert_before(f.n(1), f.n(2));
                   },
                   {0, 2, 1}},
        InsertCase{"after_moves_head_behind_middle",
                   [](Fixture& f) {
                       // Node 0 is the head; taking it out makes 1 the head, and it then goes
                       // between 1 and 2.
                       tail3(f);
                       hal_list_insert_after(f.n(1), f.n(0));
                   },
                   {1, 0, 2}},
        InsertCase{"node_before_itself_is_unchanged",
                   [](Fixture& f) {
                       // A node that is its own reference has to stay where it is: unlinking it
                       // first would leave the insert without a list and a position. Tried on the
                       // middle node and on the tail.
                       tail3(f);
                       hal_list_insert_before(f.n(1), f.n(1));
                       hal_list_insert_after(f.n(2), f.n(2));
                   },
                   {0, 1, 2}}),
    [](const testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST(ListInsert, MovingBetweenListsFixesBothCounts)
{
    Fixture f;
    tail3(f);
    hal_list_insert_tail(&f.second, f.n(3));
    // No list is named here: node 1 leaves the first list and joins the second because its
    // reference, node 3, is there.
    hal_list_insert_after(f.n(3), f.n(1));
    EXPECT_EQ(order_of(f.first), (std::vector<int>{0, 2}));
    EXPECT_EQ(order_of(f.second), (std::vector<int>{3, 1}));
    EXPECT_EQ(f.first.count, 2u);
    EXPECT_EQ(f.second.count, 2u);
    EXPECT_EQ(f.n(1)->list, &f.second);
    EXPECT_EQ(hal_list_validate(&f.first, nullptr), HAL_LIST_OK);
    EXPECT_EQ(hal_list_validate(&f.second, nullptr), HAL_LIST_OK);

    // Node 0 was the head of the first list, which now holds node 2 alone, so head and tail must
    // both name it.
    hal_list_insert_head(&f.second, f.n(0));
    EXPECT_EQ(order_of(f.first), (std::vector<int>{2}));
    EXPECT_EQ(f.first.head, f.n(2));
    EXPECT_EQ(f.first.tail, f.n(2));
    EXPECT_EQ(order_of(f.second), (std::vector<int>{0, 3, 1}));
}

TEST(ListRemove, OnlyNodeLeavesEmptyList)
{
    Fixture f;
    hal_list_insert_tail(&f.first, f.n(0));
    hal_list_remove(f.n(0));
    EXPECT_EQ(f.first.count, 0u);
    EXPECT_EQ(f.first.head, nullptr);
    EXPECT_EQ(f.first.tail, nullptr);
    EXPECT_EQ(f.n(0)->list, nullptr);
    EXPECT_EQ(f.n(0)->next, nullptr);
    EXPECT_EQ(f.n(0)->prev, nullptr);
    // Removal clears the links and the owner but keeps the record, so the node can be linked again
    // without a new init.
    EXPECT_EQ(f.n(0)->record, &f.values[0]);
    EXPECT_EQ(hal_list_validate(&f.first, nullptr), HAL_LIST_OK);
}

struct RemoveCase {
    const char* name;
    int removed;
    std::vector<int> expected;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class ListRemoveAt : public testing::TestWithParam<RemoveCase> {};

TEST_P(ListRemoveAt, UnlinksAndFixesNeighbours)
{
    Fixture f;
    tail3(f);
    hal_list_remove(f.n(GetParam().removed));
    EXPECT_EQ(order_of(f.first), GetParam().expected);
    EXPECT_EQ(f.first.count, 2u);
    EXPECT_EQ(f.n(GetParam().removed)->list, nullptr);
    EXPECT_EQ(hal_list_validate(&f.first, nullptr), HAL_LIST_OK);
}

// Taking out the head or the tail also has to move the list's own pointer, while taking out the
// middle changes the links of two neighbours only.
INSTANTIATE_TEST_SUITE_P(Table, ListRemoveAt,
                         testing::Values(RemoveCase{"Head", 0, {1, 2}}, RemoveCase{"Middle", 1, {0, 2}},
                                         RemoveCase{"Tail", 2, {0, 1}}));

TEST(ListRemove, NodeInNoListIsLeftUnchanged)
{
    Fixture f;
    tail3(f);
    hal_list_remove(f.n(4));
    EXPECT_EQ(f.n(4)->list, nullptr);
    EXPECT_EQ(order_of(f.first), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(f.first.count, 3u);
}

TEST(ListInsert, ReferenceNodeInNoListStopsTheProcess)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    // In this style the child starts the test program afresh instead of going on from a bare fork,
    // which matters when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fixture f;
    // The statement runs in the child, so the fixture here is still untouched for the second
    // check. The empty pattern accepts whatever the process prints as it dies.
    EXPECT_DEATH(hal_list_insert_before(f.n(0), f.n(1)), "");
    EXPECT_DEATH(hal_list_insert_after(f.n(0), f.n(1)), "");
#endif
}

// Validation: each case breaks one invariant of a sound list of three (0, 1, 2).
struct ValidateCase {
    const char* name;
    std::function<void(Fixture&)> corrupt;
    uint32_t expected;
    int bad_node; // -1: none reported
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ListValidate : public testing::TestWithParam<ValidateCase> {};

TEST_P(ListValidate, ReportsFirstBrokenInvariant)
{
    Fixture f;
    tail3(f);
    GetParam().corrupt(f);
    const hal_list_node* bad = nullptr;
    EXPECT_EQ(hal_list_validate(&f.first, &bad), GetParam().expected);
    // Faults of the list itself, such as a missing head or a count too high, name no node, and the
    // output must then stay null.
    EXPECT_EQ(bad, GetParam().bad_node < 0 ? nullptr : f.n(GetParam().bad_node));
}

// The code is that of the first check to fail, and a node is judged by the list it claims. Node 0
// claiming the second list is not the head there, hence a bad head; node 1 claiming it has a
// predecessor in another list, hence a bad previous list. With the tail set to node 1, node 0
// still passes and node 1 is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ListValidate,
    testing::Values(
        ValidateCase{"sound", [](Fixture&) {}, HAL_LIST_OK, -1},
        ValidateCase{"tail_missing", [](Fixture& f) { f.first.tail = nullptr; }, HAL_LIST_BAD_HEAD_TAIL, -1},
        ValidateCase{"head_missing", [](Fixture& f) { f.first.head = nullptr; }, HAL_LIST_BAD_HEAD_TAIL, -1},
        ValidateCase{"node_claims_no_list", [](Fixture& f) { f.n(1)->list = nullptr; },
                     HAL_LIST_BAD_NOT_IN_LIST, 1},
        ValidateCase{"head_claims_other_list", [](Fixture& f) { f.n(0)->list = &f.second; },
                     HAL_LIST_BAD_HEAD, 0},
        ValidateCase{"previous_in_other_list", [](Fixture& f) { f.n(1)->list = &f.second; },
                     HAL_LIST_BAD_PREV_LIST, 1},
        ValidateCase{"head_pointer_wrong", [](Fixture& f) { f.first.head = f.n(1); }, HAL_LIST_BAD_HEAD, 1},
        ValidateCase{"tail_pointer_wrong", [](Fixture& f) { f.first.tail = f.n(1); }, HAL_LIST_BAD_TAIL, 1},
        // Walking forward, the predecessor's check sees the broken back link first.
        ValidateCase{"back_link_skips_a_node", [](Fixture& f) { f.n(2)->prev = f.n(0); },
                     HAL_LIST_BAD_NEXT_PREV, 1},
        ValidateCase{"next_previous_wrong",
                     [](Fixture& f) {
                         // Node 3 is put between 0 and 2 with its own links right, so the walk
                         // goes 0, 3, 2. Node 2 still names 1 as its predecessor, and that shows
                         // when node 3 is checked.
                         hal_list_node_init(f.n(3), &f.values[3]);
                         f.n(3)->list = &f.first;
                         f.n(3)->prev = f.n(0);
                         f.n(3)->next = f.n(2);
                         f.n(0)->next = f.n(3);
                     },
                     HAL_LIST_BAD_NEXT_PREV, 3},
        ValidateCase{"count_too_high", [](Fixture& f) { f.first.count = 4; }, HAL_LIST_BAD_COUNT, -1},
        // More nodes than counted stops the walk at the first node beyond the count.
        ValidateCase{"count_too_low", [](Fixture& f) { f.first.count = 2; }, HAL_LIST_BAD_COUNT, 2}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

TEST(ListValidate, NoneGivenAndNodeInNoList)
{
    EXPECT_EQ(hal_list_validate(nullptr, nullptr), HAL_LIST_BAD_NONE);
    EXPECT_EQ(hal_list_node_validate(nullptr), HAL_LIST_BAD_NONE);
    Fixture f;
    EXPECT_EQ(hal_list_node_validate(f.n(0)), HAL_LIST_BAD_NOT_IN_LIST);
    tail3(f);
    EXPECT_EQ(hal_list_node_validate(f.n(1)), HAL_LIST_OK);
}

TEST(ListValidate, NodeWhosePreviousPointsElsewhere)
{
    Fixture f;
    tail3(f);
    // Node 2 now names 0 as its predecessor, whose next is 1. Seen from node 2 the previous node's
    // next is wrong; seen from node 1 the next node's previous is wrong.
    f.n(2)->prev = f.n(0);
    EXPECT_EQ(hal_list_node_validate(f.n(2)), HAL_LIST_BAD_PREV_NEXT);
    EXPECT_EQ(hal_list_node_validate(f.n(1)), HAL_LIST_BAD_NEXT_PREV);
}

TEST(ListValidate, RingEndsTheWalk)
{
    Fixture f;
    tail3(f);
    // A ring: every node's links agree except the list's tail end.
    f.n(2)->next = f.n(0);
    // Following next now goes 0, 1, 2, 0 and so on without a null, so validate has to stop by
    // itself. Which code it gives is left open; it must report a fault and name a node.
    f.n(0)->prev = f.n(2);
    const hal_list_node* bad = nullptr;
    EXPECT_NE(hal_list_validate(&f.first, &bad), HAL_LIST_OK);
    EXPECT_NE(bad, nullptr);
}

} // namespace
