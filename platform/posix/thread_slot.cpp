// Per-thread slots of the POSIX backend (thread_slot.h), on a pthread key.
//
// The key holds, for each thread that set a value, a node with that value;
// the slot links its nodes, so that deleting it can release the values of
// threads that are still running (pthread_key_delete alone forgets them).
#include <pthread.h>

#include <mutex>
#include <new>

#include "../thread_slot.h"

namespace platform {

namespace {

struct Node {
  ThreadSlot* slot;
  void* value;
  Node* prev;
  Node* next;
};

// Guards every slot's list of nodes; never destroyed, so that a thread
// ending during the process's exit still finds it.
std::mutex& listLock() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* const lock = new (storage) std::mutex;
  return *lock;
}

}  // namespace

struct ThreadSlot {
  pthread_key_t key;
  ThreadSlotRelease release;
  Node* nodes;  // every node of a thread that holds a value
};

namespace {

void unlink(ThreadSlot* slot, Node* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  else slot->nodes = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

// The key's destructor: the thread is ending (its value of the key is
// already null).
void threadEnded(void* data) {
  Node* node = static_cast<Node*>(data);
  ThreadSlot* slot = node->slot;
  {
    std::lock_guard<std::mutex> guard(listLock());
    unlink(slot, node);
  }
  void* value = node->value;
  ThreadSlotRelease release = slot->release;
  delete node;
  if (value != nullptr) release(value);
}

}  // namespace

ThreadSlot* newThreadSlot(ThreadSlotRelease release) {
  if (release == nullptr) return nullptr;
  ThreadSlot* slot = new (std::nothrow) ThreadSlot{};
  if (slot == nullptr) return nullptr;
  slot->release = release;
  slot->nodes = nullptr;
  listLock();  // made before any thread can end holding a value
  if (pthread_key_create(&slot->key, threadEnded) != 0) {
    delete slot;
    return nullptr;
  }
  return slot;
}

void* threadSlotValue(ThreadSlot* slot) {
  const Node* node = static_cast<const Node*>(pthread_getspecific(slot->key));
  return node != nullptr ? node->value : nullptr;
}

bool setThreadSlotValue(ThreadSlot* slot, void* value) {
  Node* node = static_cast<Node*>(pthread_getspecific(slot->key));
  if (node != nullptr) {
    node->value = value;
    return true;
  }
  if (value == nullptr) return true;
  node = new (std::nothrow) Node{slot, value, nullptr, nullptr};
  if (node == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(listLock());
    node->next = slot->nodes;
    if (slot->nodes != nullptr) slot->nodes->prev = node;
    slot->nodes = node;
  }
  if (pthread_setspecific(slot->key, node) != 0) {
    std::lock_guard<std::mutex> guard(listLock());
    unlink(slot, node);
    delete node;
    return false;
  }
  return true;
}

void deleteThreadSlot(ThreadSlot* slot) {
  if (slot == nullptr) return;
  // The calling thread's value first, then the others'.
  Node* own = static_cast<Node*>(pthread_getspecific(slot->key));
  pthread_setspecific(slot->key, nullptr);
  Node* others;
  {
    std::lock_guard<std::mutex> guard(listLock());
    pthread_key_delete(slot->key);
    if (own != nullptr) unlink(slot, own);
    others = slot->nodes;
    slot->nodes = nullptr;
  }
  if (own != nullptr) {
    if (own->value != nullptr) slot->release(own->value);
    delete own;
  }
  while (others != nullptr) {
    Node* next = others->next;
    if (others->value != nullptr) slot->release(others->value);
    delete others;
    others = next;
  }
  delete slot;
}

}  // namespace platform
