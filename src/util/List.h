// An intrusive doubly linked list: elements derive from ListNode and carry
// their own links, so the list never allocates. The Killer keeps its kill
// profiles in one.
#ifndef WARDKEEP_SRC_UTIL_LIST_H
#define WARDKEEP_SRC_UTIL_LIST_H

#include <stdint.h>

namespace NsWardkeeper {

// Base of every element. Its destructor neither unlinks the node nor touches
// its neighbours; it is virtual so that a list deleting a node runs the
// destructor of the node's own class.
class ListNode {
  public:
    ListNode() : mPrev(nullptr), mNext(nullptr) {}
    virtual ~ListNode();

    // A node has one pair of links: it is in at most one list at a time.
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;

    ListNode* mPrev;  // null for the first node
    ListNode* mNext;  // null for the last node
};

// Used by one thread at a time; takes no lock. Nodes are the caller's until
// the list deletes them (removeAndDelete, removeAllAndDelete, the destructor),
// so a node that may meet one of those must be a single object from `new`.
//
// Not checked: a non-null node argument belongs to this list, a new node is
// in no list, a node is not removed twice.
class List {
  public:
    List() : mCount(0), mHead(nullptr) {}
    // Deletes every node still in the list, first to last.
    virtual ~List();

    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // The last node, or null when the list is empty; walks the list.
    ListNode* getLast() const;
    // Unlinks `node` without deleting it; its own links keep their values.
    void remove(ListNode* node);
    // Unlinks the last node and returns it, or null when the list is empty.
    // With insertBefore(nullptr, ...) this gives first-in, first-out order.
    ListNode* dequeue();
    // Unlinks `node` and deletes it through its virtual destructor.
    void removeAndDelete(ListNode* node);
    // removeAndDelete of every node, first to last.
    void removeAllAndDelete();
    // Inserts `newNode` before `currNode`, or at the front when `currNode` is
    // null. False (nothing changed) when `newNode` is null. A non-null
    // `currNode` on an empty list ends the process.
    bool insertBefore(ListNode* currNode, ListNode* newNode);
    // Inserts `newNode` after `currNode`, or at the end when `currNode` is
    // null. False (nothing changed) when `newNode` is null. A non-null
    // `currNode` on an empty list ends the process.
    bool insertAfter(ListNode* currNode, ListNode* newNode);

    uint32_t mCount;  // nodes in the list
    ListNode* mHead;  // the first node; null exactly when the list is empty
};

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_LIST_H
