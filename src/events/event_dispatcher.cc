// The event dispatcher: sharded stacks of pending events with one worker
// thread, a byte budget and an index per shard that folds repeats of a
// pending event.
#include "events/event_dispatcher.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/log.h"

namespace risk {

namespace {

// The Java layer's state events: handed on every time, so never folded.
constexpr int32_t kJavaStateType = 1000;
// Shards of the queue (a power of two), chosen by the fold hash.
constexpr size_t kShards = 64;
// A shard's fold index starts with this many buckets and doubles while it
// holds more than two pending events per bucket, up to kMaxBuckets.
constexpr size_t kInitialBuckets = 16;
constexpr size_t kMaxBuckets = size_t{1} << 10;
// Delivered blocks a shard keeps for reuse, and what it keeps of them when
// the worker goes to sleep.
constexpr size_t kMaxRecycledNodes = 128;
constexpr size_t kIdleRecycledNodes = 2;
// Blocks of this size (record and message) are kept for reuse.
constexpr size_t kRecycledBlockBytes = 128;
// The lock-free fold compares messages of up to this many bytes.
constexpr uint32_t kHotMessageBytes = 96;
constexpr size_t kHotWords = kHotMessageBytes / sizeof(uintptr_t);
constexpr uint32_t kNoHotKey = 0xFFFFFFFFu;
// Stripes of the lock-free fold counter, one cache line each.
constexpr size_t kFoldStripes = 32;
// The worker hands events on in handfuls of this many; those it has taken
// but not yet reached count as pending (against the budget too).
constexpr size_t kWorkerBatch = 32;
// A sweep that took fewer events than this is followed by a pause of
// kShortSweepPauses pause instructions (some tens of microseconds on the
// processors measured) before the next.
constexpr size_t kShortSweep = 32;
constexpr int kShortSweepPauses = 2048;
// After events, the worker looks this many more times (with the same pause)
// before it sleeps: a sender that has to wake it pays a system call.
constexpr int kIdleSweeps = 2;
// A shard's lock is held for a few dozen instructions: a thread finding it
// taken tries again this many times before it blocks.
constexpr int kShardLockSpins = 200;

inline void pauseBriefly() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Whether the processor fetches a line for writing on PREFETCHW (the
// extended feature bit; processors without it are only sent read hints).
bool hasPrefetchForWrite() {
#if defined(__i386__) || defined(__x86_64__)
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
  }();
  return has;
#else
  return false;
#endif
}

// Asks for the line at p to be brought here ready for a write.
inline void prefetchForWrite(const void* p) {
#if defined(__i386__) || defined(__x86_64__)
  if (hasPrefetchForWrite()) {
    __asm__ __volatile__("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    return;
  }
#endif
  __builtin_prefetch(p, 1);
}

// A multiply-and-rotate hash over type, code and message, eight message
// bytes a step (folding compares the bytes anyway; this only picks shards
// and buckets).
uint32_t foldHash(int32_t type, int32_t code, const char* message, size_t length) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h =
      (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 | static_cast<uint32_t>(code)) *
      kMul;
  auto mix = [&h](uint64_t word) {
    h ^= word;
    h *= kMul;
    h ^= h >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, message + i, 8);
    mix(word);
  }
  uint64_t tail = 0;
  for (size_t k = i; k < length; ++k)
    tail |= static_cast<uint64_t>(static_cast<unsigned char>(message[k])) << (8 * (k - i));
  mix(tail ^ (static_cast<uint64_t>(length) << 56));
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Send numbers wrap; fewer than 2^31 events are ever pending at once, so the
// signed difference orders any two of them.
inline bool sentAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// The lock-free fold compares messages a machine word at a time.
using HotWord = uintptr_t;

// The message word i of a message of `length` bytes, zero past its end.
// The last, partial word is put together in a register (a narrow copy to
// memory read back as a word would stall the load).
inline HotWord messageWord(const char* message, uint32_t length, size_t i) {
  const size_t at = i * sizeof(HotWord);
  HotWord word = 0;
  if (at + sizeof(HotWord) <= length) {
    std::memcpy(&word, message + at, sizeof word);
    return word;
  }
  for (size_t k = at; k < length; ++k)
    word |= static_cast<HotWord>(static_cast<unsigned char>(message[k])) << (8 * (k - at));
  return word;
}

}  // namespace

// One pending event; the message bytes follow the record in the same block.
// A foldable node is also linked into one bucket of its shard's fold index.
// A node whose block is kRecycledBlockBytes long goes back to its shard's
// free list after delivery, so that steady traffic allocates nothing.
struct EventDispatcher::Node {
  Node* next;      // the next older pending event of the shard (or free node)
  Node* foldNext;  // the next node of the same bucket
  uint32_t seq;    // the send number
  uint32_t hash;
  int32_t type;
  int32_t code;
  uint32_t length;  // message bytes, without the terminator
  uint32_t room;    // message bytes the block holds, without the terminator

  char* message() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

// The key of the last event repeated while pending in a shard, readable
// without the shard's lock. Written under the shard's lock, as a sequence
// lock: `version` is odd while the fields change. Valid (length is not
// kNoHotKey) only while an event with this key is pending in the shard.
struct alignas(64) HotKey {
  std::atomic<uint32_t> version{0};
  std::atomic<uint32_t> length{kNoHotKey};
  std::atomic<uint32_t> hash{0};
  std::atomic<int32_t> type{0};
  std::atomic<int32_t> code{0};
  std::atomic<HotWord> words[kHotWords] = {};

  // Called by the one writer (the shard's lock holder).
  void publish(uint32_t h, int32_t t, int32_t c, const char* message, uint32_t len) {
    const uint32_t v = version.load(std::memory_order_relaxed);
    version.store(v + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    hash.store(h, std::memory_order_relaxed);
    type.store(t, std::memory_order_relaxed);
    code.store(c, std::memory_order_relaxed);
    for (size_t i = 0; i < kHotWords; ++i)
      words[i].store(messageWord(message, len, i), std::memory_order_relaxed);
    length.store(len, std::memory_order_relaxed);
    version.store(v + 2, std::memory_order_release);
  }

  void clear() {
    const uint32_t v = version.load(std::memory_order_relaxed);
    version.store(v + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    length.store(kNoHotKey, std::memory_order_relaxed);
    version.store(v + 2, std::memory_order_release);
  }

  // True when the key is published and stayed so while it was compared.
  bool matches(uint32_t h, int32_t t, int32_t c, const char* message, uint32_t len) const {
    const uint32_t v = version.load(std::memory_order_acquire);
    if ((v & 1) != 0) return false;
    if (length.load(std::memory_order_relaxed) != len ||
        hash.load(std::memory_order_relaxed) != h || type.load(std::memory_order_relaxed) != t ||
        code.load(std::memory_order_relaxed) != c) {
      return false;
    }
    const size_t used = (len + sizeof(HotWord) - 1) / sizeof(HotWord);
    for (size_t i = 0; i < used; ++i) {
      if (words[i].load(std::memory_order_relaxed) != messageWord(message, len, i)) return false;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return version.load(std::memory_order_relaxed) == v;
  }
};

struct alignas(64) FoldStripe {
  std::atomic<uint64_t> folded{0};
};

}  // namespace

// The queue: owned by its dispatcher, made by start and destroyed after
// the worker has ended. Each shard's fields are guarded by the shard's
// mutex (the atomics among them are written under it too); the send
// counter, the pending bytes and the fold stripes are atomics any sender
// changes; the sweep backlog, the held-back lists and the free lists' trim
// belong to the worker; wakeMutex guards the worker's sleep.
struct EventDispatcher::Queue {
  // Messages up to this many bytes go into blocks kept for reuse.
  static constexpr uint32_t kRecycledMessageBytes =
      static_cast<uint32_t>(kRecycledBlockBytes - sizeof(Node) - 1);

  // One bucket of a shard's fold index: its chain counts only while its
  // generation is the shard's.
  struct Bucket {
    Node* head;
    uint32_t epoch;
  };

  struct alignas(64) Shard {
    Shard()
        : buckets(static_cast<Bucket*>(std::calloc(kInitialBuckets, sizeof(Bucket)))),
          bucketCount(buckets != nullptr ? kInitialBuckets : 0) {}
    ~Shard() {
      std::free(buckets);
      while (recycled != nullptr) {
        Node* next = recycled->next;
        std::free(recycled);
        recycled = next;
      }
    }

    // What a send touches sits in the first two cache lines: the lock, the
    // stack top and the index's array in the first, the counts and the free
    // list in the second.
    Mutex mutex{kShardLockSpins};
    // Written under mutex; read without it to skip an empty shard and to see
    // whether the worker may sleep.
    std::atomic<Node*> top{nullptr};
    Bucket* buckets RISK_GUARDED_BY(mutex);
    // Delivered nodes kept for reuse (linked through next), oldest first.
    Node* recycled RISK_GUARDED_BY(mutex) = nullptr;
    Node* recycledTail RISK_GUARDED_BY(mutex) = nullptr;
    uint64_t folded RISK_GUARDED_BY(mutex) = 0;
    uint32_t bucketCount RISK_GUARDED_BY(mutex);  // a power of two
    uint32_t epoch RISK_GUARDED_BY(mutex) = 1;    // calloc'd buckets (epoch 0) are empty
    uint32_t indexed RISK_GUARDED_BY(mutex) = 0;  // nodes in the fold index
    uint32_t pendingEvents RISK_GUARDED_BY(mutex) = 0;
    uint32_t recycledCount RISK_GUARDED_BY(mutex) = 0;
    HotKey hot;  // written under mutex

    Node** bucketOf(uint32_t hash) RISK_REQUIRES(mutex) {
      Bucket& b = buckets[(hash / kShards) & (bucketCount - 1)];
      if (b.epoch != epoch) {
        b.head = nullptr;
        b.epoch = epoch;
      }
      return &b.head;
    }

    // The pending event of this shard that this one repeats, or null.
    Node* findRepeat(uint32_t hash, int32_t type, int32_t code, const char* message,
                     uint32_t length) RISK_REQUIRES(mutex) {
      const Bucket& b = buckets[(hash / kShards) & (bucketCount - 1)];
      if (b.epoch != epoch) return nullptr;
      for (Node* n = b.head; n != nullptr; n = n->foldNext) {
        if (n->hash == hash && n->type == type && n->code == code && n->length == length &&
            std::memcmp(n->message(), message, length) == 0) {
          return n;
        }
      }
      return nullptr;
    }

    void link(Node* node) RISK_REQUIRES(mutex) {
      Node** slot = bucketOf(node->hash);
      node->foldNext = *slot;
      *slot = node;
    }

    // Doubles the index when it is crowded; a failed allocation keeps the
    // old one (longer chains, same results).
    void growIfCrowded() RISK_REQUIRES(mutex) {
      if (indexed <= 2 * bucketCount || bucketCount >= kMaxBuckets) return;
      const uint32_t count = bucketCount * 2;
      Bucket* grown = static_cast<Bucket*>(std::calloc(count, sizeof(Bucket)));
      if (grown == nullptr) return;
      std::free(buckets);
      buckets = grown;
      bucketCount = count;
      for (Node* n = top.load(std::memory_order_relaxed); n != nullptr; n = n->next) {
        if (n->type != kJavaStateType) link(n);
      }
    }

    // A node for reuse, or null: the one delivered longest ago. The next
    // one is fetched into this core's cache meanwhile, for the next send
    // that comes here (the worker read it last).
    Node* takeRecycled() RISK_REQUIRES(mutex) {
      Node* node = recycled;
      if (node != nullptr) {
        recycled = node->next;
        if (recycled == nullptr) recycledTail = nullptr;
        --recycledCount;
        if (recycled != nullptr) {
          const char* block = reinterpret_cast<const char*>(recycled);
          prefetchForWrite(block);
          prefetchForWrite(block + 64);
          prefetchForWrite(block + kRecycledBlockBytes - 1);
        }
      }
      return node;
    }

    // Cuts the free list down to `keep` nodes; returns the rest, linked,
    // for freeing.
    Node* trimRecycled(size_t keep) RISK_REQUIRES(mutex) {
      if (recycledCount <= keep) return nullptr;
      Node* extra;
      if (keep == 0) {
        extra = recycled;
        recycled = recycledTail = nullptr;
      } else {
        Node* cut = recycled;
        for (size_t n = 1; n < keep; ++n) cut = cut->next;
        extra = cut->next;
        cut->next = nullptr;
        recycledTail = cut;
      }
      recycledCount = keep;
      return extra;
    }

    // Appends delivered nodes (first to last, `count` of them, the last one's
    // next null) to the free
    // list as far as its cap allows; returns the rest, linked, for freeing.
    Node* recycle(Node* first, Node* last, size_t count) RISK_REQUIRES(mutex) {
      const size_t room = recycledCount < kMaxRecycledNodes ? kMaxRecycledNodes - recycledCount : 0;
      Node* extra = nullptr;
      if (count > room) {
        if (room == 0) return first;
        Node* cut = first;
        for (size_t n = 1; n < room; ++n) cut = cut->next;
        extra = cut->next;
        cut->next = nullptr;
        last = cut;
        count = room;
      }
      if (recycledTail != nullptr) {
        recycledTail->next = first;
      } else {
        recycled = first;
      }
      recycledTail = last;
      recycledCount += count;
      return extra;
    }

    // Puts the filled node on top of the stack and into the index; true
    // when the shard was empty before.
    bool push(Node* node, bool foldable) RISK_REQUIRES(mutex) {
      Node* old = top.load(std::memory_order_relaxed);
      node->next = old;
      top.store(node, std::memory_order_relaxed);
      ++pendingEvents;
      node->foldNext = nullptr;
      if (foldable) {
        link(node);
        ++indexed;
        growIfCrowded();
      }
      return old == nullptr;
    }

    // Takes every pending event of the shard (newest first, linked through
    // next); the index forgets them all at once.
    Node* takeAll(size_t* events) RISK_REQUIRES(mutex) {
      Node* all = top.load(std::memory_order_relaxed);
      top.store(nullptr, std::memory_order_relaxed);
      *events = pendingEvents;
      pendingEvents = 0;
      indexed = 0;
      ++epoch;
      if (epoch == 0) {  // wrapped: clear the buckets so none looks current
        std::memset(buckets, 0, bucketCount * sizeof(Bucket));
        epoch = 1;
      }
      if (hot.length.load(std::memory_order_relaxed) != kNoHotKey) hot.clear();
      return all;
    }
  };

  // Made in a block of malloc's with room to align it (the library uses no
  // aligned allocation function: the oldest systems it runs on lack one).
  // Null when there is no memory.
  static Queue* create(EventDispatcher* dispatcher) {
    void* block = std::malloc(sizeof(Queue) + alignof(Queue));
    if (block == nullptr) return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + alignof(Queue) - 1) &
                         ~static_cast<uintptr_t>(alignof(Queue) - 1);
    Queue* q = nullptr;
    try {
      q = new (reinterpret_cast<void*>(at)) Queue(dispatcher);  // the condition variable may throw
    } catch (...) {
      std::free(block);
      return nullptr;
    }
    q->block = block;
    return q;
  }

  static void destroy(Queue* q) {
    void* block = q->block;
    q->~Queue();
    std::free(block);
  }

  explicit Queue(EventDispatcher* dispatcher) : owner(dispatcher) {
    for (Shard& s : shards) {
      if (s.bucketCount == 0) made = false;
    }
  }

  EventDispatcher* const owner;
  Shard shards[kShards];
  // The send counter and the pending bytes, side by side: a send takes the
  // line once for both. The worker takes the bytes of its events off in
  // handfuls, just before it hands them on, so they count against the
  // budget until then.
  alignas(64) std::atomic<uint32_t> nextSeq{0};
  std::atomic<size_t> pendingBytes{0};
  // Events the worker has taken from the shards and not yet begun to hand
  // on: still pending. Written by the worker only.
  alignas(64) std::atomic<size_t> sweepBacklog{0};
  alignas(64) FoldStripe foldStripes[kFoldStripes];
  alignas(64) std::atomic<uint64_t> droppedJava{0};
  // A drop was logged since the queue was last seen empty (one line per
  // flood).
  std::atomic<bool> dropLogged{false};
  alignas(64) std::atomic<bool> stopping{false};
  // The worker is about to sleep or sleeps on nonEmpty and nobody has woken
  // it yet: a sender that made a shard non-empty wakes it only then, so a
  // busy worker costs its senders no wake-up call.
  std::atomic<bool> workerAsleep{false};
  Mutex wakeMutex;
  std::condition_variable_any nonEmpty;  // notified when an event arrives for a sleeping worker
  bool made = true;                      // every index could be allocated
  void* block = nullptr;                 // what create allocated
  pthread_t thread;

  Shard& shardOf(uint32_t hash) { return shards[hash & (kShards - 1)]; }

  FoldStripe& myStripe() {
    const uint64_t self = static_cast<uint64_t>(static_cast<uintptr_t>(pthread_self()));
    return foldStripes[((self * 0x9E3779B97F4A7C15ull) >> 40) & (kFoldStripes - 1)];
  }

  // Gives back what a burst left on the free lists beyond a few a shard.
  void trimFreeLists() {
    for (Shard& s : shards) {
      Node* extra;
      {
        MutexLock lock(s.mutex);
        extra = s.trimRecycled(kIdleRecycledNodes);
      }
      freeChain(extra);
    }
  }

  static void freeChain(Node* node) {
    while (node != nullptr) {
      Node* next = node->next;
      std::free(node);
      node = next;
    }
  }

  size_t pendingTotal() const { return pendingBytes.load(std::memory_order_relaxed); }

  bool anyPending() const {
    for (const Shard& s : shards) {
      if (s.top.load(std::memory_order_relaxed) != nullptr) return true;
    }
    return false;
  }

  // Called by a sender that made a shard non-empty.
  void wakeIfAsleep() RISK_EXCLUDES(wakeMutex) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!workerAsleep.load(std::memory_order_relaxed)) return;
    MutexLock lock(wakeMutex);
    if (workerAsleep.load(std::memory_order_relaxed)) {
      workerAsleep.store(false, std::memory_order_relaxed);
      nonEmpty.notify_all();
    }
  }
};

size_t EventDispatcher::pendingCost(size_t messageBytes) {
  const size_t kept = messageBytes < kMaxMessageBytes ? messageBytes : kMaxMessageBytes;
  return sizeof(Node) + kept + 1 + 2 * sizeof(void*);
}

EventDispatcher::EventDispatcher(size_t pendingByteBudget) : budget_(pendingByteBudget) {}

EventDispatcher::~EventDispatcher() {
  Queue* q = queue_.exchange(nullptr, std::memory_order_acq_rel);
  if (q == nullptr) return;
  {
    MutexLock lock(q->wakeMutex);
    q->stopping.store(true, std::memory_order_relaxed);
    q->workerAsleep.store(false, std::memory_order_relaxed);
    q->nonEmpty.notify_all();
  }
  pthread_join(q->thread, nullptr);
  Queue::destroy(q);
}

void EventDispatcher::setSink(void* context, EventSinkFn sink) {
  MutexLock lock(sinkMutex_);
  sinkContext_ = context;
  sink_ = sink;
}

void EventDispatcher::deliverToSink(int32_t type, int32_t code, const char* message) {
  void* context;
  EventSinkFn sink;
  {
    MutexLock lock(sinkMutex_);
    context = sinkContext_;
    sink = sink_;
  }
  if (sink != nullptr) sink(context, type, code, message);
}

EventDispatcher::Stats EventDispatcher::stats() const {
  Stats out;
  Queue* q = queue_.load(std::memory_order_acquire);
  if (q == nullptr) return out;
  for (Queue::Shard& s : q->shards) {
    MutexLock lock(s.mutex);
    out.pendingEvents += s.pendingEvents;
    out.folded += s.folded;
  }
  for (const FoldStripe& stripe : q->foldStripes)
    out.folded += stripe.folded.load(std::memory_order_relaxed);
  out.pendingEvents += q->sweepBacklog.load(std::memory_order_relaxed);
  out.pendingBytes = q->pendingBytes.load(std::memory_order_relaxed);
  out.droppedJava = q->droppedJava.load(std::memory_order_relaxed);
  return out;
}

void EventDispatcher::send(int32_t type, int32_t code, const char* message, EventOrigin origin) {
  if (message == nullptr) message = "";
  const size_t len = strnlen(message, kMaxMessageBytes);
  Queue* q = queue_.load(std::memory_order_acquire);
  if (q != nullptr) {
    const uint32_t length = static_cast<uint32_t>(len);
    const bool foldable = type != kJavaStateType;
    // The caller's bytes are hashed and compared in place: a repeat is
    // folded without a copy or an allocation.
    const uint32_t hash = foldHash(type, code, message, len);
    Queue::Shard& shard = q->shardOf(hash);
    // A key published by the shard stands for an event still pending there:
    // the worker withdraws it under the shard's lock when it takes the
    // shard, before it hands that event on, so a repeat seen here is one
    // that the event arrives after.
    if (foldable && length <= kHotMessageBytes &&
        shard.hot.matches(hash, type, code, message, length)) {
      q->myStripe().folded.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const size_t cost = pendingCost(len);
    Node* spare = nullptr;  // a block made outside the lock when none could be reused
    for (;;) {
      bool needBlock = false;
      bool wasEmpty = false;
      bool logDrop = false;
      {
        MutexLock lock(shard.mutex);
        if (foldable && shard.findRepeat(hash, type, code, message, length) != nullptr) {
          ++shard.folded;
          // Repeated while pending: later repeats fold without the lock.
          if (length <= kHotMessageBytes && !shard.hot.matches(hash, type, code, message, length))
            shard.hot.publish(hash, type, code, message, length);
        } else if (origin == EventOrigin::kJava && q->pendingTotal() + cost > budget_) {
          q->droppedJava.fetch_add(1, std::memory_order_relaxed);
          logDrop = !q->dropLogged.exchange(true, std::memory_order_relaxed);
        } else {
          Node* node = spare;
          if (node == nullptr && length <= Queue::kRecycledMessageBytes) {
            node = shard.takeRecycled();
            if (node != nullptr) {
              std::memcpy(node->message(), message, len);
              node->message()[len] = '\0';
            }
          }
          if (node != nullptr) {
            node->seq = q->nextSeq.fetch_add(1, std::memory_order_relaxed);
            q->pendingBytes.fetch_add(cost, std::memory_order_relaxed);
            node->hash = hash;
            node->type = type;
            node->code = code;
            node->length = length;
            wasEmpty = shard.push(node, foldable);
            spare = nullptr;
          } else {
            needBlock = true;
          }
        }
      }
      if (wasEmpty) q->wakeIfAsleep();
      if (logDrop) RiskLog(kLogWarn, "event queue over its budget, dropping events from Java");
      if (!needBlock) {
        std::free(spare);  // folded or dropped after all
        return;
      }
      // No block to reuse: make one outside the lock, filled, and look again
      // (a repeat may have arrived meanwhile).
      const uint32_t room =
          length <= Queue::kRecycledMessageBytes ? Queue::kRecycledMessageBytes : length;
      spare = static_cast<Node*>(std::malloc(sizeof(Node) + room + 1));
      if (spare == nullptr) break;  // no memory for a node: deliver on this thread
      spare->room = room;
      std::memcpy(spare->message(), message, len);
      spare->message()[len] = '\0';
    }
  }
  if (message[len] == '\0') {
    deliverToSink(type, code, message);
    return;
  }
  char cut[kMaxMessageBytes + 1];
  std::memcpy(cut, message, len);
  cut[len] = '\0';
  deliverToSink(type, code, cut);
}

void* EventDispatcher::workerMain(void* arg) {
  Queue* q = static_cast<Queue*>(arg);
  int idleSweeps = kIdleSweeps;  // empty sweeps since the last events
  // Events a sweep took but held back for the next one (see below), per
  // shard, newest first.
  Node* held[kShards] = {};
  size_t heldCount = 0;
  for (;;) {
    // Every event numbered below the horizon has been pushed by now (a send
    // takes its number and pushes under one hold of its shard's lock), so
    // this sweep finds all of them. Events numbered from the horizon on
    // that it also finds were sent while it went on: they are held back for
    // the next sweep, so that none is handed on before a newer one this
    // sweep missed in a shard it had passed.
    const uint32_t horizon = q->nextSeq.load(std::memory_order_acquire);
    // What this sweep hands on, newest first in each list: the first
    // kShards lists are what it takes of each shard, the others what the
    // last sweep held back (all below this horizon, and older than what
    // their shard has now).
    Node* stacks[2 * kShards];
    for (size_t i = 0; i < kShards; ++i) {
      stacks[kShards + i] = held[i];
      held[i] = nullptr;
    }
    const size_t fromLastSweep = heldCount;
    heldCount = 0;
    size_t taken = 0;
    for (size_t i = 0; i < kShards; ++i) {
      Queue::Shard& s = q->shards[i];
      stacks[i] = nullptr;
      if (s.top.load(std::memory_order_acquire) == nullptr) continue;
      size_t events = 0;
      Node* all;
      {
        MutexLock lock(s.mutex);
        all = s.takeAll(&events);
        // Counted before the lock is left, so stats never miss them.
        q->sweepBacklog.fetch_add(events, std::memory_order_relaxed);
      }
      taken += events;
      // The stack is in send order, so the late ones are on top.
      Node** end = &held[i];
      while (all != nullptr && !sentAfter(horizon, all->seq)) {
        *end = all;
        end = &all->next;
        all = all->next;
        ++heldCount;
      }
      *end = nullptr;
      stacks[i] = all;
    }
    if (taken == 0 && fromLastSweep == 0) {
      q->dropLogged.store(false, std::memory_order_relaxed);
      if (idleSweeps < kIdleSweeps && !q->stopping.load(std::memory_order_relaxed)) {
        ++idleSweeps;
        for (int i = 0; i < kShortSweepPauses; ++i) pauseBriefly();
        continue;
      }
      q->trimFreeLists();
      MutexLock lock(q->wakeMutex);
      q->workerAsleep.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (q->anyPending()) {
        q->workerAsleep.store(false, std::memory_order_relaxed);
        continue;
      }
      if (q->stopping.load(std::memory_order_relaxed)) return nullptr;  // nothing left
      while (q->workerAsleep.load(std::memory_order_relaxed) &&
             !q->stopping.load(std::memory_order_relaxed)) {
        q->nonEmpty.wait(q->wakeMutex);
      }
      q->workerAsleep.store(false, std::memory_order_relaxed);
      continue;
    }
    idleSweeps = 0;
    // Hand them on, highest send number first: each shard's stack is in
    // that order already, so this merges them. The delivered nodes of each
    // shard are gathered, in order, for its free list. The sink is read once
    // a sweep.
    void* sinkContext;
    EventSinkFn sink;
    {
      MutexLock lock(q->owner->sinkMutex_);
      sinkContext = q->owner->sinkContext_;
      sink = q->owner->sink_;
    }
    Node* keep[kShards] = {};
    Node* keepLast[kShards] = {};
    size_t kept[kShards] = {};
    Node* toFree = nullptr;
    // A max-heap of the lists by the send number of their first events.
    size_t heap[2 * kShards];
    size_t heapSize = 0;
    auto higher = [&stacks](size_t a, size_t b) {
      return sentAfter(stacks[a]->seq, stacks[b]->seq);
    };
    auto siftDown = [&](size_t at) {
      for (;;) {
        size_t top = at;
        const size_t left = 2 * at + 1;
        if (left < heapSize && higher(heap[left], heap[top])) top = left;
        if (left + 1 < heapSize && higher(heap[left + 1], heap[top])) top = left + 1;
        if (top == at) return;
        const size_t swapped = heap[at];
        heap[at] = heap[top];
        heap[top] = swapped;
        at = top;
      }
    };
    for (size_t i = 0; i < 2 * kShards; ++i) {
      if (stacks[i] != nullptr) heap[heapSize++] = i;
    }
    for (size_t i = heapSize / 2; i-- > 0;) siftDown(i);
    // Handfuls of up to kWorkerBatch events, newest first: a handful's bytes
    // leave the pending count just before it is handed on.
    while (heapSize > 0) {
      Node* batch[kWorkerBatch];
      size_t count = 0;
      size_t bytes = 0;
      while (count < kWorkerBatch && heapSize > 0) {
        const size_t best = heap[0];
        Node* node = stacks[best];
        stacks[best] = node->next;
        if (node->next != nullptr) {
          const char* block = reinterpret_cast<const char*>(node->next);
          __builtin_prefetch(block);
          __builtin_prefetch(block + 64);
        } else {
          heap[0] = heap[--heapSize];
        }
        siftDown(0);
        batch[count++] = node;
        bytes += pendingCost(node->length);
      }
      q->sweepBacklog.fetch_sub(count, std::memory_order_relaxed);
      q->pendingBytes.fetch_sub(bytes, std::memory_order_relaxed);
      for (size_t b = 0; b < count; ++b) {
        Node* node = batch[b];
        if (sink != nullptr) sink(sinkContext, node->type, node->code, node->message());
        const size_t shard = node->hash & (kShards - 1);
        if (node->room == Queue::kRecycledMessageBytes && kept[shard] < kMaxRecycledNodes) {
          if (keep[shard] == nullptr) {
            keep[shard] = node;
          } else {
            keepLast[shard]->next = node;
          }
          keepLast[shard] = node;
          ++kept[shard];
        } else {
          node->next = toFree;
          toFree = node;
        }
      }
    }
    for (size_t i = 0; i < kShards; ++i) {
      if (keep[i] == nullptr) continue;
      Queue::Shard& s = q->shards[i];
      keepLast[i]->next = nullptr;
      Node* extra;
      {
        MutexLock lock(s.mutex);
        extra = s.recycle(keep[i], keepLast[i], kept[i]);
      }
      Queue::freeChain(extra);
    }
    Queue::freeChain(toFree);
    // A short sweep: the senders are slower than the worker. Let a few
    // more events gather before the shards are looked at again, so that the
    // worker does not take their lines with every send.
    if (taken < kShortSweep) {
      for (int i = 0; i < kShortSweepPauses; ++i) pauseBriefly();
    }
  }
}

bool EventDispatcher::start() {
  MutexLock lock(startMutex_);
  if (queue_.load(std::memory_order_acquire) != nullptr) return true;
  Queue* q = Queue::create(this);
  if (q == nullptr) return false;
  if (!q->made || pthread_create(&q->thread, nullptr, &EventDispatcher::workerMain, q) != 0) {
    Queue::destroy(q);
    return false;
  }
  queue_.store(q, std::memory_order_release);
  return true;
}

EventDispatcher& processEventDispatcher() {
  static EventDispatcher* const dispatcher = new EventDispatcher();
  return *dispatcher;
}

void sendEvent(int32_t type, int32_t code, const char* message, EventOrigin origin) {
  processEventDispatcher().send(type, code, message, origin);
}

void sendEventf(int32_t type, int32_t code, const char* format, ...) {
  if (format == nullptr) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;  // an encoding error leaves no text to send
  processEventDispatcher().send(type, code, buffer, EventOrigin::kLibrary);
}

void setEventSink(void* context, EventSinkFn sink) {
  processEventDispatcher().setSink(context, sink);
}

void startEventQueue() { processEventDispatcher().start(); }

}  // namespace risk
