// Per-thread slots of the Win32 backend (thread_slot.h), on a fiber-local
// storage index: its callback runs when a thread ends and, for every
// thread still holding a value, when the index is freed; neither keeps
// the module loaded.
//
// The index holds, for each thread that set a value, a node with the
// value and the release, since the callback is given nothing else.
#include <windows.h>

#include <new>

#include "../thread_slot.h"

namespace platform {

struct ThreadSlot {
  DWORD index;
  ThreadSlotRelease release;
};

namespace {

struct Node {
  ThreadSlotRelease release;
  void* value;
  DWORD index;
};

void NTAPI threadEnded(void* data) {
  Node* node = static_cast<Node*>(data);
  if (node == nullptr) return;
  // On its own thread the node leaves the index before it goes, so that
  // nothing that runs later in the thread's end (another index's
  // callback destroying a structure) reads it; the callbacks that freeing
  // the index runs for other threads find this thread's value elsewhere.
  if (::FlsGetValue(node->index) == node) ::FlsSetValue(node->index, nullptr);
  void* value = node->value;
  ThreadSlotRelease release = node->release;
  delete node;
  if (value != nullptr) release(value);
}

}  // namespace

ThreadSlot* newThreadSlot(ThreadSlotRelease release) {
  if (release == nullptr) return nullptr;
  ThreadSlot* slot = new (std::nothrow) ThreadSlot{};
  if (slot == nullptr) return nullptr;
  slot->release = release;
  slot->index = ::FlsAlloc(threadEnded);
  if (slot->index == FLS_OUT_OF_INDEXES) {
    delete slot;
    return nullptr;
  }
  return slot;
}

void* threadSlotValue(ThreadSlot* slot) {
  const Node* node = static_cast<const Node*>(::FlsGetValue(slot->index));
  return node != nullptr ? node->value : nullptr;
}

bool setThreadSlotValue(ThreadSlot* slot, void* value) {
  Node* node = static_cast<Node*>(::FlsGetValue(slot->index));
  if (node != nullptr) {
    node->value = value;
    return true;
  }
  if (value == nullptr) return true;
  node = new (std::nothrow) Node{slot->release, value, slot->index};
  if (node == nullptr) return false;
  if (!::FlsSetValue(slot->index, node)) {
    delete node;
    return false;
  }
  return true;
}

void deleteThreadSlot(ThreadSlot* slot) {
  if (slot == nullptr) return;
  // The calling thread's value first; freeing the index then calls the
  // callback for every other thread's.
  Node* own = static_cast<Node*>(::FlsGetValue(slot->index));
  if (own != nullptr && ::FlsSetValue(slot->index, nullptr)) threadEnded(own);
  ::FlsFree(slot->index);
  delete slot;
}

}  // namespace platform
