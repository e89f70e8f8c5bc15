// The event dispatcher: a stack of pending events with one worker thread, a
// byte budget and an index that folds repeats of a pending event.
#include "events/event_dispatcher.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace risk {

namespace {

// The Java layer's state events: handed on every time, so never folded.
constexpr int32_t kJavaStateType = 1000;
// The fold index starts with this many buckets and doubles while it holds
// more than two pending events per bucket, up to kMaxBuckets.
constexpr size_t kInitialBuckets = 256;
constexpr size_t kMaxBuckets = size_t{1} << 16;

// A multiply-and-rotate hash over type, code and message, eight message
// bytes a step (folding compares the bytes anyway; this only picks buckets).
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
  std::memcpy(&tail, message + i, length - i);
  mix(tail ^ (static_cast<uint64_t>(length) << 56));
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

// One pending event; the message bytes follow the record in the same block.
// A foldable node is also linked into one bucket of the fold index. A node
// whose block has room for kRecycledMessageBytes is handed back to the
// queue's free list after delivery, so that steady traffic allocates
// nothing.
struct EventDispatcher::Node {
  Node* next;       // the next older pending event (or free node)
  Node* foldNext;   // the next node of the same bucket
  Node** foldPrev;  // the link that points at this node; null when not indexed
  uint32_t hash;
  int32_t type;
  int32_t code;
  uint32_t length;  // message bytes, without the terminator
  uint32_t room;    // message bytes the block holds, without the terminator

  char* message() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

// Messages up to this many bytes go into blocks of one size, which the
// queue keeps for reuse (up to kMaxRecycledNodes of them).
constexpr uint32_t kRecycledMessageBytes = 119;
constexpr size_t kMaxRecycledNodes = 512;
// The worker takes up to this many of the newest pending events at once and
// hands them to the sink newest first: taken, they are no longer pending.
constexpr size_t kWorkerBatch = 32;
// After a short batch the worker pauses this many times (a few microseconds)
// before it looks at the queue again.
constexpr int kShortBatchPauses = 256;

inline void pauseBriefly() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}
// The queue's lock is held for a few dozen instructions: a sender or the
// worker finding it taken tries again this many times before it blocks.
constexpr int kQueueLockSpins = 200;

}  // namespace

struct EventDispatcher::Queue {
  explicit Queue(EventDispatcher* dispatcher)
      : owner(dispatcher),
        buckets(static_cast<Node**>(std::calloc(kInitialBuckets, sizeof(Node*)))),
        bucketCount(buckets != nullptr ? kInitialBuckets : 0),
        made(buckets != nullptr) {}
  ~Queue() {
    std::free(buckets);
    while (recycled != nullptr) {
      Node* next = recycled->next;
      std::free(recycled);
      recycled = next;
    }
  }

  EventDispatcher* const owner;
  Mutex mutex{kQueueLockSpins};
  std::condition_variable_any nonEmpty;  // notified when an event arrives for a waiting worker
  Node* top RISK_GUARDED_BY(mutex) = nullptr;
  Node** buckets RISK_GUARDED_BY(mutex);
  size_t bucketCount RISK_GUARDED_BY(mutex);  // a power of two
  size_t indexed RISK_GUARDED_BY(mutex) = 0;  // nodes in the fold index
  size_t pendingEvents RISK_GUARDED_BY(mutex) = 0;
  size_t pendingBytes RISK_GUARDED_BY(mutex) = 0;
  uint64_t folded RISK_GUARDED_BY(mutex) = 0;
  uint64_t droppedJava RISK_GUARDED_BY(mutex) = 0;
  // Delivered nodes kept for reuse (linked through next), and their count.
  Node* recycled RISK_GUARDED_BY(mutex) = nullptr;
  size_t recycledCount RISK_GUARDED_BY(mutex) = 0;
  // A drop was logged since the stack was last empty (one line per flood).
  bool dropLogged RISK_GUARDED_BY(mutex) = false;
  bool stopping RISK_GUARDED_BY(mutex) = false;
  // The worker waits on nonEmpty and nobody has woken it yet: a sender
  // notifies only then, so a busy worker costs its senders no wake-up call.
  bool workerAsleep RISK_GUARDED_BY(mutex) = false;
  const bool made;  // the index could be allocated
  pthread_t thread;

  void link(Node* node) RISK_REQUIRES(mutex) {
    Node** slot = &buckets[node->hash & (bucketCount - 1)];
    node->foldNext = *slot;
    if (*slot != nullptr) (*slot)->foldPrev = &node->foldNext;
    *slot = node;
    node->foldPrev = slot;
  }

  void unlink(Node* node) RISK_REQUIRES(mutex) {
    *node->foldPrev = node->foldNext;
    if (node->foldNext != nullptr) node->foldNext->foldPrev = node->foldPrev;
    node->foldPrev = nullptr;
    --indexed;
  }

  // The pending event that this one repeats, or null.
  Node* findRepeat(uint32_t hash, int32_t type, int32_t code, const char* message,
                   uint32_t length) RISK_REQUIRES(mutex) {
    for (Node* n = buckets[hash & (bucketCount - 1)]; n != nullptr; n = n->foldNext) {
      if (n->hash == hash && n->type == type && n->code == code && n->length == length &&
          std::memcmp(n->message(), message, length) == 0) {
        return n;
      }
    }
    return nullptr;
  }

  // Doubles the index when it is crowded; a failed allocation keeps the old
  // one (longer chains, same results).
  void growIfCrowded() RISK_REQUIRES(mutex) {
    if (indexed <= 2 * bucketCount || bucketCount >= kMaxBuckets) return;
    const size_t count = bucketCount * 2;
    Node** grown = static_cast<Node**>(std::calloc(count, sizeof(Node*)));
    if (grown == nullptr) return;
    std::free(buckets);
    buckets = grown;
    bucketCount = count;
    for (Node* n = top; n != nullptr; n = n->next) {
      if (n->foldPrev != nullptr) link(n);
    }
  }

  // A node for reuse, or null.
  Node* takeRecycled() RISK_REQUIRES(mutex) {
    Node* node = recycled;
    if (node != nullptr) {
      recycled = node->next;
      --recycledCount;
    }
    return node;
  }

  // Keeps a delivered node for reuse; false when it is not of the recycled
  // size or the free list is full (the caller frees it).
  bool recycle(Node* node) RISK_REQUIRES(mutex) {
    if (node->room != kRecycledMessageBytes || recycledCount >= kMaxRecycledNodes) return false;
    node->next = recycled;
    recycled = node;
    ++recycledCount;
    return true;
  }

  // Puts the filled node on top of the stack and into the index.
  void push(Node* node, bool foldable, size_t cost) RISK_REQUIRES(mutex) {
    node->next = top;
    top = node;
    ++pendingEvents;
    pendingBytes += cost;
    node->foldNext = nullptr;
    node->foldPrev = nullptr;
    if (foldable) {
      link(node);
      ++indexed;
      growIfCrowded();
    }
  }

  // Takes the newest pending event off the stack and out of the index; null
  // when there is none.
  Node* pop() RISK_REQUIRES(mutex) {
    Node* node = top;
    if (node == nullptr) return nullptr;
    top = node->next;
    if (node->foldPrev != nullptr) unlink(node);
    --pendingEvents;
    pendingBytes -= pendingCost(node->length);
    if (top == nullptr) dropLogged = false;
    return node;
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
    MutexLock lock(q->mutex);
    q->stopping = true;
  }
  q->nonEmpty.notify_all();
  pthread_join(q->thread, nullptr);
  delete q;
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
  MutexLock lock(q->mutex);
  out.pendingEvents = q->pendingEvents;
  out.pendingBytes = q->pendingBytes;
  out.folded = q->folded;
  out.droppedJava = q->droppedJava;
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
    const uint32_t hash = foldable ? foldHash(type, code, message, len) : 0;
    const size_t cost = pendingCost(len);
    Node* spare = nullptr;  // a block made outside the lock when none could be reused
    for (;;) {
      bool needBlock = false;
      bool wake = false;
      bool logDrop = false;
      {
        MutexLock lock(q->mutex);
        if (foldable && q->findRepeat(hash, type, code, message, length) != nullptr) {
          ++q->folded;
        } else if (origin == EventOrigin::kJava && q->pendingBytes + cost > budget_) {
          ++q->droppedJava;
          logDrop = !q->dropLogged;
          q->dropLogged = true;
        } else {
          Node* node = spare;
          if (node == nullptr && length <= kRecycledMessageBytes) {
            node = q->takeRecycled();
            if (node != nullptr) {
              std::memcpy(node->message(), message, len);
              node->message()[len] = '\0';
            }
          }
          if (node != nullptr) {
            node->hash = hash;
            node->type = type;
            node->code = code;
            node->length = length;
            wake = q->workerAsleep;
            q->workerAsleep = false;
            q->push(node, foldable, cost);
            spare = nullptr;
          } else {
            needBlock = true;
          }
        }
      }
      if (wake) q->nonEmpty.notify_all();
      if (logDrop) RiskLog(kLogWarn, "event queue over its budget, dropping events from Java");
      if (!needBlock) {
        std::free(spare);  // folded or dropped after all
        return;
      }
      // No block to reuse: make one outside the lock, filled, and look again
      // (a repeat may have arrived meanwhile).
      const uint32_t room = length <= kRecycledMessageBytes ? kRecycledMessageBytes : length;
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
  Node* batch[kWorkerBatch];
  size_t count = 0;  // the events of the last batch, all delivered
  for (;;) {
    Node* toFree = nullptr;  // delivered nodes the free list does not take
    bool stop = false;
    {
      MutexLock lock(q->mutex);
      for (size_t i = 0; i < count; ++i) {
        if (!q->recycle(batch[i])) {
          batch[i]->next = toFree;
          toFree = batch[i];
        }
      }
      count = 0;
      while (count < kWorkerBatch) {
        Node* node = q->pop();
        if (node == nullptr) break;
        batch[count++] = node;
      }
      if (count == 0) stop = q->stopping;
    }
    while (toFree != nullptr) {
      Node* next = toFree->next;
      std::free(toFree);
      toFree = next;
    }
    if (count > 0) {
      for (size_t i = 0; i < count; ++i)
        q->owner->deliverToSink(batch[i]->type, batch[i]->code, batch[i]->message());
      // A short batch: the senders are slower than the worker. Let a few
      // more events gather before the queue is looked at again, so that the
      // worker does not contend for its lock with every send.
      if (count < kWorkerBatch) {
        for (int i = 0; i < kShortBatchPauses; ++i) pauseBriefly();
      }
      continue;
    }
    if (stop) return nullptr;  // stopping, and nothing left
    MutexLock lock(q->mutex);
    while (q->top == nullptr && !q->stopping) {
      q->workerAsleep = true;
      q->nonEmpty.wait(q->mutex);
    }
    q->workerAsleep = false;
  }
}

bool EventDispatcher::start() {
  MutexLock lock(startMutex_);
  if (queue_.load(std::memory_order_acquire) != nullptr) return true;
  Queue* q = nullptr;
  try {
    q = new Queue(this);  // the condition variable may allocate and throw
  } catch (...) {
    q = nullptr;
  }
  if (q == nullptr) return false;
  if (!q->made || pthread_create(&q->thread, nullptr, &EventDispatcher::workerMain, q) != 0) {
    delete q;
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
