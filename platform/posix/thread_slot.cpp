// Per-thread slots of the POSIX backend (thread_slot.h), on a pthread key.
//
// The key holds, for each thread that set a value, a node with that value;
// the slot links its nodes, so that deleting it can release the values of
// threads that are still running (pthread_key_delete alone forgets them).
// Each thread also keeps the node of the slot it read last in a plain
// thread_local, which costs next to nothing to read where
// pthread_getspecific is a call; it has no destructor, so it ties the
// library to no thread.
#include <pthread.h>

#include <atomic>
#include <cstdint>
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
  uint64_t id;  // never the same for two slots of the process, never 0
};

namespace {

std::atomic<uint64_t> g_lastId{0};

// The node of the slot this thread read last: valid while `id` is that
// slot's (a deleted slot's id never comes back), null before.
struct LastNode {
  uint64_t id;
  Node* node;
};
thread_local LastNode t_last = {0, nullptr};

void forget(const Node* node) {
  if (t_last.node == node) t_last = {0, nullptr};
}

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
  forget(node);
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
  slot->id = g_lastId.fetch_add(1, std::memory_order_relaxed) + 1;
  listLock();  // made before any thread can end holding a value
  if (pthread_key_create(&slot->key, threadEnded) != 0) {
    delete slot;
    return nullptr;
  }
  return slot;
}

void* threadSlotValue(ThreadSlot* slot) {
  if (t_last.id == slot->id) return t_last.node->value;
  Node* node = static_cast<Node*>(pthread_getspecific(slot->key));
  if (node == nullptr) return nullptr;
  t_last = {slot->id, node};
  return node->value;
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
  t_last = {slot->id, node};
  return true;
}

void deleteThreadSlot(ThreadSlot* slot) {
  if (slot == nullptr) return;
  // The calling thread's value first, then the others'.
  Node* own = static_cast<Node*>(pthread_getspecific(slot->key));
  pthread_setspecific(slot->key, nullptr);
  if (t_last.id == slot->id) t_last = {0, nullptr};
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
