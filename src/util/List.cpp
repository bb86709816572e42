/*
 * Links and unlinks caller-supplied nodes by rewriting their neighbours' pointers, keeping mHead
 * and mCount in step. The deleting methods and dequeue go through remove, so the unlinking is done
 * in one place. No tail pointer is kept: dequeue, and insertAfter without a position, walk from
 * mHead and take time in proportion to the length.
 */
#include "util/List.h"

#include "util/Log.h"

namespace NsWardkeeper {

ListNode::~ListNode() = default;

List::~List() {
    removeAllAndDelete();
}

ListNode* List::getLast() const {
    ListNode* node = mHead;
    if (node == nullptr) {
        return nullptr;
    }
    while (node->mNext != nullptr) {
        node = node->mNext;
    }
    return node;
}

void List::remove(ListNode* node) {
    if (node == nullptr) {
        WK_ERROR("remove: node is NULL!");
        return;
    }
    ListNode* prev = node->mPrev;
    ListNode* next = node->mNext;
    // A node without a predecessor is taken to be the head. In A-B-C, removing A makes B the head
    // with a null mPrev; removing C only clears B's mNext.
    if (prev == nullptr) {
        mHead = next;
    } else {
        prev->mNext = next;
    }
    if (next != nullptr) {
        next->mPrev = prev;
    }
    --mCount;
}

ListNode* List::dequeue() {
    ListNode* last = getLast();
    if (last != nullptr) {
        remove(last);
    }
    return last;
}

void List::removeAndDelete(ListNode* node) {
    if (node == nullptr) {
        WK_ERROR("removeAndDelete: node is NULL!");
        return;
    }
    remove(node);
    delete node;
}

void List::removeAllAndDelete() {
    ListNode* node = mHead;
    while (node != nullptr) {
        // Read before the deletion, which destroys the node holding the link.
        ListNode* next = node->mNext;
        removeAndDelete(node);
        node = next;
    }
}

bool List::insertBefore(ListNode* currNode, ListNode* newNode) {
    if (newNode == nullptr) {
        WK_ERROR("insertBefore: newNode is NULL!");
        return false;
    }
    if (mHead == nullptr) {
        if (currNode != nullptr) {
            WK_FATAL("insertBefore: Can't insert relative to currNode on empty list");
        }
        newNode->mPrev = nullptr;
        newNode->mNext = nullptr;
        mHead = newNode;
    } else {
        // With A-B, inserting X before B links A-X-B. With a null currNode the reference is A,
        // whose mPrev is null, so X becomes the head.
        ListNode* ref = currNode != nullptr ? currNode : mHead;
        ListNode* prev = ref->mPrev;
        newNode->mNext = ref;
        newNode->mPrev = prev;
        ref->mPrev = newNode;
        if (prev == nullptr) {
            mHead = newNode;
        } else {
            prev->mNext = newNode;
        }
    }
    ++mCount;
    return true;
}

bool List::insertAfter(ListNode* currNode, ListNode* newNode) {
    if (newNode == nullptr) {
        WK_ERROR("insertAfter: newNode is NULL!");
        return false;
    }
    if (mHead == nullptr) {
        if (currNode != nullptr) {
            WK_FATAL("insertAfter: Can't insert relative to currNode on empty list");
        }
        newNode->mPrev = nullptr;
        newNode->mNext = nullptr;
        mHead = newNode;
    } else {
        // The list is not empty here, so getLast returns a node and ref is not null.
        ListNode* ref = currNode != nullptr ? currNode : getLast();
        ListNode* next = ref->mNext;
        newNode->mPrev = ref;
        newNode->mNext = next;
        ref->mNext = newNode;
        if (next != nullptr) {
            next->mPrev = newNode;
        }
    }
    ++mCount;
    return true;
}

}  // namespace NsWardkeeper
