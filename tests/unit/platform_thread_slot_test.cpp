// Per-thread slots: a thread's value is given back when the thread ends and
// when the slot is deleted, once; and the attribute structures' cache of
// each thread, kept in such a slot, goes with its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "legendkit/attrkit.h"
#include "platform/thread_slot.h"

// Every allocation of this program is counted, so that a test can see
// what a thread left behind once it ended.
namespace {
std::atomic<long> g_liveAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_liveAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_liveAllocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

// Records each release: the value and the thread it ran on.
struct Released {
  std::mutex lock;
  std::vector<std::pair<int*, std::thread::id>> calls;
};
Released* g_released = nullptr;

struct Value {
  int number;
};

void recordRelease(void* value) {
  Value* v = static_cast<Value*>(value);
  std::lock_guard<std::mutex> guard(g_released->lock);
  g_released->calls.emplace_back(&v->number, std::this_thread::get_id());
}

class ThreadSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released = &released_;
    slot_ = platform::newThreadSlot(recordRelease);
    ASSERT_NE(slot_, nullptr);
  }
  void TearDown() override {
    platform::deleteThreadSlot(slot_);
    g_released = nullptr;
  }
  std::vector<std::pair<int*, std::thread::id>> calls() {
    std::lock_guard<std::mutex> guard(released_.lock);
    return released_.calls;
  }
  Released released_;
  platform::ThreadSlot* slot_ = nullptr;
};

TEST_F(ThreadSlotTest, EachThreadSeesItsOwnValueAndEndingReleasesItOnThatThread) {
  Value mine{1};
  ASSERT_TRUE(platform::setThreadSlotValue(slot_, &mine));
  Value theirs{2};
  Value cleared{3};
  std::thread::id workerId;
  void* seenBefore = &mine;
  void* seenAfter = nullptr;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    seenBefore = platform::threadSlotValue(slot_);
    // A value replaced or cleared is not released; the last one set is.
    EXPECT_TRUE(platform::setThreadSlotValue(slot_, &cleared));
    EXPECT_TRUE(platform::setThreadSlotValue(slot_, nullptr));
    EXPECT_TRUE(platform::setThreadSlotValue(slot_, &theirs));
    seenAfter = platform::threadSlotValue(slot_);
  });
  worker.join();
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &theirs);
  EXPECT_EQ(platform::threadSlotValue(slot_), &mine);
  const auto made = calls();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].first, &theirs.number);
  EXPECT_EQ(made[0].second, workerId);

  // A thread that cleared its value before ending releases nothing.
  std::thread quiet([&] {
    EXPECT_TRUE(platform::setThreadSlotValue(slot_, &cleared));
    EXPECT_TRUE(platform::setThreadSlotValue(slot_, nullptr));
  });
  quiet.join();
  EXPECT_EQ(calls().size(), 1u);
}

// Deleting the slot releases the value of every thread that still holds
// one (the calling thread's first), and a thread that ends afterwards
// releases nothing more.
TEST(ThreadSlot, DeletingReleasesTheValuesOfEveryThreadOnce) {
  Released released;
  g_released = &released;
  platform::ThreadSlot* slot = platform::newThreadSlot(recordRelease);
  ASSERT_NE(slot, nullptr);
  Value mine{1};
  Value theirs{2};
  ASSERT_TRUE(platform::setThreadSlotValue(slot, &mine));
  std::mutex lock;
  std::condition_variable changed;
  bool set = false, deleted = false;
  std::thread worker([&] {
    EXPECT_TRUE(platform::setThreadSlotValue(slot, &theirs));
    std::unique_lock<std::mutex> hold(lock);
    set = true;
    changed.notify_all();
    changed.wait(hold, [&] { return deleted; });
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return set; });
  }
  platform::deleteThreadSlot(slot);
  std::vector<int*> values;
  {
    std::lock_guard<std::mutex> guard(released.lock);
    for (const auto& call : released.calls) values.push_back(call.first);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    deleted = true;
    changed.notify_all();
  }
  worker.join();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], &mine.number);
  EXPECT_EQ(values[1], &theirs.number);
  {
    std::lock_guard<std::mutex> guard(released.lock);
    EXPECT_EQ(released.calls.size(), 2u);
  }
  // A slot made afterwards (maybe where the deleted one was) starts empty
  // on every thread.
  platform::ThreadSlot* next = platform::newThreadSlot(recordRelease);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(platform::threadSlotValue(next), nullptr);
  platform::deleteThreadSlot(next);
  EXPECT_EQ(released.calls.size(), 2u);
  g_released = nullptr;
}

// A saved form of two fields.
std::vector<char> sampleForm() {
  CATT_STRU s;
  EXPECT_EQ(s.addField("NAME", ATT_TYPE_STRING, 12), 0);
  EXPECT_EQ(s.addField("CODE", ATT_TYPE_LONG, 4), 1);
  std::vector<char> form(static_cast<size_t>(s.CalSize()));
  EXPECT_EQ(s.Save(form.data(), static_cast<int32_t>(form.size()), 0),
            static_cast<int32_t>(form.size()));
  return form;
}

// What Load remembers on a thread is given back when the thread ends:
// threads that read structures and end leave no allocation behind.
TEST(AttributeCache, AThreadsCacheGoesWithTheThread) {
  const std::vector<char> form = sampleForm();
  {
    // This thread's cache is made first, so that only the workers' count.
    CATT_STRU s;
    ASSERT_EQ(s.Load(form.data(), static_cast<int32_t>(form.size()), 0), 1);
  }
  for (int round = 0; round < 3; ++round) {
    const long before = g_liveAllocations.load();
    long during = before;
    int loaded = 0;
    std::thread worker([&] {
      for (int i = 0; i < 4; ++i) {
        CATT_STRU s;
        loaded += s.Load(form.data(), static_cast<int32_t>(form.size()), 0);
      }
      // The cache holds the form and its fields while the thread lives.
      during = g_liveAllocations.load();
    });
    worker.join();
    EXPECT_EQ(loaded, 4);
    EXPECT_GT(during, before);
    EXPECT_EQ(g_liveAllocations.load(), before) << "round " << round;
  }
}

}  // namespace
