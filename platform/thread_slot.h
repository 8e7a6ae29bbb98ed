// A pointer of each thread's own, given back when the thread ends.
//
// A slot holds one value per thread, null until the thread sets one. When
// a thread that holds a value ends, the slot's release is called with it
// on that thread. Deleting the slot calls the release for every value
// still held, the calling thread's first, and no release runs after that;
// so a module that deletes its slots when it is unloaded leaves nothing of
// theirs behind, and no thread's end calls into code that is gone.
//
// Unlike a C++ thread_local with a destructor, a slot does not tie the
// module to the threads that used it: the module may be unloaded while
// they run or after they ended.
#ifndef LEGENDKIT_PLATFORM_THREAD_SLOT_H
#define LEGENDKIT_PLATFORM_THREAD_SLOT_H

namespace platform {

struct ThreadSlot;

using ThreadSlotRelease = void (*)(void* value);

// A new slot; null when the system has no slot left or no memory.
// `release` must not be null; it is never called with a null value.
ThreadSlot* newThreadSlot(ThreadSlotRelease release);

// The calling thread's value; null when it set none. Cheap: one lookup of
// the system's per-thread storage.
void* threadSlotValue(ThreadSlot* slot);

// Sets the calling thread's value (null clears it, without a release;
// a value replaced is not released either). False when the system
// refused or memory ran out: the value is then not held, and its owner
// keeps it.
bool setThreadSlotValue(ThreadSlot* slot, void* value);

// Releases every value still held and deletes the slot. No call into
// the slot may be running or made afterwards, on any thread. Null is
// ignored.
void deleteThreadSlot(ThreadSlot* slot);

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_THREAD_SLOT_H
