/*
 * Exercises List, a doubly linked list whose links live inside the nodes, by inserting, removing
 * and dequeuing nodes and then walking the chain to compare names, back links, tail and count. The
 * fixture cases use three stack nodes, so nodes are only unlinked there, not deleted. The
 * ListDeleteTest cases use heap nodes that append their name to a vector when they die, which
 * shows both that they were deleted and in which order. The death tests run in a child process,
 * because inserting relative to a node on an empty list ends the process with code 1.
 */
#include <android/log.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LibraryTest.h"
#include "Stderr.h"
#include "util/List.h"

using namespace NsWardkeeper;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// A node that records its destruction, to see the derived destructor run.
class NamedNode : public ListNode {
  public:
    // With a null `destroyed` the node records nothing. Otherwise the vector must outlive the
    // node, since the destructor writes to it.
    NamedNode(std::string name, std::vector<std::string>* destroyed)
        : mName(std::move(name)), mDestroyed(destroyed) {}
    ~NamedNode() override {
        if (mDestroyed != nullptr) {
            mDestroyed->push_back(mName);
        }
    }
    std::string mName;

  private:
    // Not owned; null for the fixture's stack nodes.
    std::vector<std::string>* mDestroyed;
};

// Offers a list and three unlinked nodes to each test. A test may link any of them and leave them
// linked, because the destructor unlinks whatever remains.
class ListTest : public wktest::LibraryTest {
  protected:
    ListTest() : a("a", nullptr), b("b", nullptr), c("c", nullptr) {}
    // The list holds stack nodes: take them out before it is destroyed.
    ~ListTest() override {
        // remove() moves mHead on to the next node without deleting the old one, so taking the
        // head each time ends with an empty list.
        while (list.mHead != nullptr) {
            list.remove(list.mHead);
        }
    }

    // The names from head to tail, after checking every link invariant.
    std::vector<std::string> order() {
        std::vector<std::string> names;
        ListNode* prev = nullptr;
        // The casts below hold only because each node linked in these tests is a NamedNode; a
        // plain ListNode must not be added before order() is called.
        for (ListNode* node = list.mHead; node != nullptr; node = node->mNext) {
            EXPECT_EQ(node->mPrev, prev) << "back link of " << static_cast<NamedNode*>(node)->mName;
            names.push_back(static_cast<NamedNode*>(node)->mName);
            prev = node;
        }
        // After the walk prev is the last node visited, or null if the list was empty, so the same
        // comparison covers both cases.
        EXPECT_EQ(list.getLast(), prev);
        EXPECT_EQ(list.mCount, names.size());
        return names;
    }

    // Leaves a as head and b as tail. A failed ASSERT here returns from this helper only, not from
    // the calling test.
    void fillAB() {
        ASSERT_TRUE(list.insertAfter(nullptr, &a));
        ASSERT_TRUE(list.insertAfter(list.getLast(), &b));
    }

    // Declared before the nodes, so it is destroyed after them. If it still held one by then, its
    // destructor would delete a stack object that is already gone.
    List list;
    NamedNode a;
    NamedNode b;
    NamedNode c;
};

// The empty list is a normal state for these calls: they return null or do nothing, and none of
// them counts as an error worth a log message.
TEST_F(ListTest, EmptyListHasNothingToGiveAndLogsNothing) {
    EXPECT_EQ(list.mHead, nullptr);
    EXPECT_EQ(list.mCount, 0u);
    EXPECT_EQ(list.getLast(), nullptr);
    EXPECT_EQ(list.dequeue(), nullptr);
    list.removeAllAndDelete();
    EXPECT_EQ(list.mCount, 0u);
    EXPECT_THAT(mLog.texts(), IsEmpty());
}

TEST_F(ListTest, NewNodeHasNullLinks) {
    ListNode node;
    EXPECT_EQ(node.mPrev, nullptr);
    EXPECT_EQ(node.mNext, nullptr);
}

TEST_F(ListTest, InsertAfterNullOnEmptyListMakesTheOnlyNode) {
    a.mPrev = &b;  // stale links are overwritten
    a.mNext = &c;
    EXPECT_TRUE(list.insertAfter(nullptr, &a));
    EXPECT_EQ(list.mHead, &a);
    // order() compares a.mPrev with null, so the stale &b would fail here.
    EXPECT_THAT(order(), ElementsAre("a"));
    EXPECT_EQ(a.mNext, nullptr);
}

TEST_F(ListTest, InsertBeforeNullOnEmptyListMakesTheOnlyNode) {
    a.mPrev = &b;
    a.mNext = &c;
    EXPECT_TRUE(list.insertBefore(nullptr, &a));
    EXPECT_THAT(order(), ElementsAre("a"));
    EXPECT_EQ(a.mNext, nullptr);
}

// One insertion of c into the list a, b: `before` picks the method, `reference` the node it is
// relative to, and `expected` is the resulting order.
struct InsertCase {
    const char* name;
    bool before;
    int reference;  // 0 = null, 1 = a, 2 = b
    std::vector<std::string> expected;
};

// ListTest is already a gtest fixture, so only the parameter interface is mixed in; TestWithParam
// would bring in a second Test base.
class ListInsertTest : public ListTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(ListInsertTest, InsertsCIntoAB) {
    fillAB();
    const InsertCase& param = GetParam();
    ListNode* reference = param.reference == 0 ? nullptr : param.reference == 1 ? &a : &b;
    EXPECT_TRUE(param.before ? list.insertBefore(reference, &c) : list.insertAfter(reference, &c));
    EXPECT_EQ(order(), param.expected);
}

// A null reference means the front for insertBefore and the end for insertAfter. As an example,
// BeforeB turns reference 2 into &b and calls insertBefore(&b, &c), which gives a, c, b. The front
// and end rows matter most, since they must also move mHead or the tail that order() checks.
INSTANTIATE_TEST_SUITE_P(
    Positions, ListInsertTest,
    ::testing::Values(InsertCase{"BeforeNullAtFront", true, 0, {"c", "a", "b"}},
                      InsertCase{"BeforeFirst", true, 1, {"c", "a", "b"}},
                      InsertCase{"BeforeB", true, 2, {"a", "c", "b"}},
                      InsertCase{"AfterA", false, 1, {"a", "c", "b"}},
                      InsertCase{"AfterLast", false, 2, {"a", "b", "c"}},
                      InsertCase{"AfterNullAtEnd", false, 0, {"a", "b", "c"}}),
    [](const ::testing::TestParamInfo<InsertCase>& param) { return param.param.name; });

TEST_F(ListTest, InsertBeforeNullPutsTheNodeAtTheHead) {
    fillAB();
    ASSERT_TRUE(list.insertBefore(nullptr, &c));
    EXPECT_EQ(list.mHead, &c);
    EXPECT_EQ(c.mPrev, nullptr);
}

TEST_F(ListTest, NullNewNodeIsRefusedWithItsMessage) {
    fillAB();
    // Null, the head and the tail are tried as the reference, to show that the refusal does not
    // depend on it.
    for (ListNode* reference : {static_cast<ListNode*>(nullptr), static_cast<ListNode*>(&a),
                                static_cast<ListNode*>(&b)}) {
        EXPECT_FALSE(list.insertBefore(reference, nullptr));
        EXPECT_FALSE(list.insertAfter(reference, nullptr));
    }
    EXPECT_THAT(order(), ElementsAre("a", "b"));
    // Three references give three messages per method, so neither method stays silent or logs
    // through the other.
    EXPECT_EQ(mLog.count("insertBefore: newNode is NULL!"), 3);
    EXPECT_EQ(mLog.count("insertAfter: newNode is NULL!"), 3);
}

TEST_F(ListTest, NullNewNodeIsRefusedOnAnEmptyListToo) {
    EXPECT_FALSE(list.insertBefore(nullptr, nullptr));
    // With the two checks swapped, this call would end the process, as the death tests below show
    // for a real new node.
    EXPECT_FALSE(list.insertAfter(&a, nullptr));  // refused before the empty-list check
    EXPECT_EQ(list.mHead, nullptr);
    EXPECT_EQ(list.mCount, 0u);
}

TEST_F(ListTest, RemovingTheFirstNodeMakesTheSecondTheHead) {
    fillAB();
    list.remove(&a);
    EXPECT_EQ(list.mHead, &b);
    EXPECT_THAT(order(), ElementsAre("b"));
    // A removed node keeps its old links.
    EXPECT_EQ(a.mPrev, nullptr);
    // The links are stale: b is now the head and its mPrev is null. Code that holds a removed node
    // must not follow them.
    EXPECT_EQ(a.mNext, &b);
}

TEST_F(ListTest, RemovingAMiddleAndLastNodeRelinksTheNeighbours) {
    fillAB();
    ASSERT_TRUE(list.insertAfter(&b, &c));
    // Removing b has to join both sides, a.mNext to c and c.mPrev to a; order() checks both
    // directions.
    list.remove(&b);
    EXPECT_THAT(order(), ElementsAre("a", "c"));
    EXPECT_EQ(b.mPrev, &a);
    EXPECT_EQ(b.mNext, &c);
    list.remove(&c);
    EXPECT_THAT(order(), ElementsAre("a"));
    list.remove(&a);
    EXPECT_EQ(list.mHead, nullptr);
    EXPECT_EQ(list.mCount, 0u);
}

TEST_F(ListTest, RemoveOfNullChangesNothing) {
    fillAB();
    list.remove(nullptr);
    // Exactly one message per call is expected, so removeAndDelete must report null itself without
    // also triggering the message of remove.
    list.removeAndDelete(nullptr);
    EXPECT_THAT(order(), ElementsAre("a", "b"));
    EXPECT_THAT(mLog.texts(),
                ElementsAre("remove: node is NULL!", "removeAndDelete: node is NULL!"));
}

TEST_F(ListTest, DequeueTakesFromTheEnd) {
    fillAB();
    // A null reference appends even when the list is filled, so c becomes the tail and is what
    // dequeue() returns.
    ASSERT_TRUE(list.insertAfter(nullptr, &c));
    EXPECT_EQ(list.dequeue(), &c);
    EXPECT_THAT(order(), ElementsAre("a", "b"));
}

TEST_F(ListTest, InsertBeforeNullAndDequeueGiveFirstInFirstOut) {
    ASSERT_TRUE(list.insertBefore(nullptr, &a));
    ASSERT_TRUE(list.insertBefore(nullptr, &b));
    ASSERT_TRUE(list.insertBefore(nullptr, &c));
    // Each insertion went to the front, so the list reads c, b, a, and taking from the tail
    // returns the oldest node first.
    EXPECT_EQ(list.dequeue(), &a);
    EXPECT_EQ(list.dequeue(), &b);
    EXPECT_EQ(list.dequeue(), &c);
    EXPECT_EQ(list.dequeue(), nullptr);
}

TEST(ListDeleteTest, RemoveAndDeleteRunsTheDerivedDestructor) {
    // Declared before the list, so it is still alive when the list's destructor deletes y and y
    // records its name.
    std::vector<std::string> destroyed;
    List list;
    auto* x = new NamedNode("x", &destroyed);
    auto* y = new NamedNode("y", &destroyed);
    ASSERT_TRUE(list.insertAfter(nullptr, x));
    ASSERT_TRUE(list.insertAfter(x, y));
    list.removeAndDelete(x);
    EXPECT_THAT(destroyed, ElementsAre("x"));
    EXPECT_EQ(list.mHead, y);
    EXPECT_EQ(list.mCount, 1u);
}

TEST(ListDeleteTest, DeletingAHeapListDeletesItsNodesFirstToLast) {
    std::vector<std::string> destroyed;
    List* list = new List;
    ASSERT_TRUE(list->insertAfter(nullptr, new NamedNode("first", &destroyed)));
    ASSERT_TRUE(list->insertAfter(nullptr, new NamedNode("second", &destroyed)));
    ASSERT_TRUE(list->insertAfter(nullptr, new NamedNode("third", &destroyed)));
    // The list owns what is still linked: its destructor deletes the three nodes, starting at the
    // head.
    delete list;
    EXPECT_THAT(destroyed, ElementsAre("first", "second", "third"));
}

TEST(ListDeleteTest, RemoveAllAndDeleteEmptiesTheList) {
    std::vector<std::string> destroyed;
    List list;
    ASSERT_TRUE(list.insertBefore(nullptr, new NamedNode("b", &destroyed)));
    // Inserted second but placed in front, so the expected deletion order a, b follows the links
    // and not the order of insertion.
    ASSERT_TRUE(list.insertBefore(nullptr, new NamedNode("a", &destroyed)));
    list.removeAllAndDelete();
    EXPECT_THAT(destroyed, ElementsAre("a", "b"));
    EXPECT_EQ(list.mHead, nullptr);
    EXPECT_EQ(list.mCount, 0u);
    // The list is usable again afterwards.
    ASSERT_TRUE(list.insertAfter(nullptr, new NamedNode("c", &destroyed)));
    EXPECT_EQ(list.mCount, 1u);
}

// Runs in the child process of a death test. The stray node belongs to no list, which makes the
// relative position meaningless while the list is empty.
void insertRelativeOnEmpty(bool before, int gate) {
    // EXPECT_EXIT can match only what the child writes to stderr, so the log has to be sent there.
    wktest::logToStderr();
    Utils::mMinLogPri.store(static_cast<LOG_PRI_T>(gate));
    List list;
    ListNode stray;
    ListNode fresh;
    if (before) {
        list.insertBefore(&stray, &fresh);
    } else {
        list.insertAfter(&stray, &fresh);
    }
    // Code 0 makes the expectation of code 1 fail. _exit also skips the destructors, so the list
    // does not try to delete the stack node it would then hold.
    _exit(0);  // not reached when the insertion ends the process
}

TEST(ListDeathTest, InsertAfterRelativeToANodeOnAnEmptyListEndsTheProcess) {
    EXPECT_EXIT(insertRelativeOnEmpty(false, LOG_PRI_INFO), ::testing::ExitedWithCode(1),
                "LOGGED prio=6 tag=Wardkeeper text=insertAfter: Can't insert relative to currNode "
                "on empty list");
}

TEST(ListDeathTest, InsertBeforeRelativeToANodeOnAnEmptyListEndsTheProcess) {
    EXPECT_EXIT(insertRelativeOnEmpty(true, LOG_PRI_INFO), ::testing::ExitedWithCode(1),
                "LOGGED prio=6 tag=Wardkeeper text=insertBefore: Can't insert relative to currNode "
                "on empty list");
}

// A gate of 6 drops even fatal messages. The exit must not depend on the message being written, or
// a quiet setting would let the insertion carry on.
TEST(ListDeathTest, EndsTheProcessEvenWithTheGateClosed) {
    EXPECT_EXIT(insertRelativeOnEmpty(false, 6), ::testing::ExitedWithCode(1),
                Not(HasSubstr("LOGGED")));
    EXPECT_EXIT(insertRelativeOnEmpty(true, 6), ::testing::ExitedWithCode(1),
                Not(HasSubstr("LOGGED")));
}

}  // namespace
