#pragma once
// WinZip AES keys derived on worker threads ahead of the entries that need them. PBKDF2's 1,000
// rounds of HMAC-SHA1 cost more than the whole data of a small file, so an archive of many small files
// spends most of its time there when one thread derives each entry's keys in turn.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kzq/archive_error.hpp"
#include "kzq/secret.hpp"
#include "kzq/zip_aes.hpp"
#include "ahead/threads.hpp"

namespace ops {

// Runs make(i) for i = 0, 1, ... below `count` on worker threads started by the first take(), at most
// `depth` items ahead of the caller, and hands the results over in order. The depth grows to as many
// items as the caller has taken, up to `max_depth`: a run that has used many will likely use many more,
// and a deeper store lets the workers go on while the caller is held up, where a short archive wastes
// no more than `depth` items. The workers are stopped and joined when it is dropped; results nobody
// took are dropped with it.
template <class T>
class WorkAhead {
 public:
  using Make = std::function<kzq::ArchiveResult<T>(size_t)>;

  WorkAhead(Make make, size_t count, unsigned workers, size_t depth, size_t max_depth = 0)
      : make_(std::move(make)),
        count_(count),
        workers_(workers),
        depth_(depth),
        max_depth_(std::max(depth, max_depth)) {}
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  ~WorkAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wanted_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The result for item i, waiting for it; nothing when i was passed already, is past the end, or no
  // worker could be started (the caller then makes it itself). Items below i are given up.
  std::optional<kzq::ArchiveResult<T>> take(size_t i) {
    std::unique_lock lock(mutex_);
    if (i < taken_ || i >= count_) return std::nullopt;
    start_workers();
    if (threads_.empty()) return std::nullopt;
    for (auto it = ready_.begin(); it != ready_.end() && it->first < i;) it = ready_.erase(it);
    if (next_ < i) next_ = i;
    move_taken(i);
    made_.wait(lock, [&] { return ready_.count(i) != 0; });
    auto node = ready_.extract(i);
    move_taken(i + 1);
    return std::move(node.mapped());
  }

  // The result for item i when it is ready now; otherwise nothing, and i stays to be taken later.
  std::optional<kzq::ArchiveResult<T>> try_take(size_t i) {
    std::unique_lock lock(mutex_);
    if (i < taken_ || i >= count_) return std::nullopt;
    start_workers();
    auto found = ready_.find(i);
    if (found == ready_.end()) {
      if (next_ < i) next_ = i;
      for (auto it = ready_.begin(); it != ready_.end() && it->first < i;) it = ready_.erase(it);
      if (taken_ < i) move_taken(i);
      return std::nullopt;
    }
    auto node = ready_.extract(found);
    for (auto it = ready_.begin(); it != ready_.end() && it->first < i;) it = ready_.erase(it);
    move_taken(i + 1);
    return std::move(node.mapped());
  }

 private:
  void start_workers() {
    if (started_) return;
    started_ = true;
    // Fewer workers, or none: take() then says so.
    start_threads(threads_, workers_, [this] { work(); });
  }

  // Called with the lock held.
  size_t depth() const { return std::min(max_depth_, std::max(depth_, taken_)); }
  // The items below this may be started. Called with the lock held.
  size_t limit() const { return std::min(count_, taken_ + depth()); }

  // Moves the caller's mark and wakes only as many waiting workers as it lets start: waking them all
  // for one more item costs more than the item on many small files. Called with the lock held.
  void move_taken(size_t taken) {
    const size_t before = limit();
    taken_ = taken;
    const size_t after = limit();
    if (after == before + 1) {
      wanted_.notify_one();
    } else if (after > before) {
      wanted_.notify_all();
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wanted_.wait(lock, [&] { return stop_ || (next_ < count_ && next_ < taken_ + depth()); });
      if (stop_) return;
      const size_t i = next_++;
      lock.unlock();
      kzq::ArchiveResult<T> made = make_(i);
      lock.lock();
      if (i >= taken_) ready_.emplace(i, std::move(made));
      made_.notify_all();
    }
  }

  const Make make_;
  const size_t count_;
  const unsigned workers_;
  const size_t depth_;
  const size_t max_depth_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a worker may start another item, or must stop
  std::condition_variable made_;    // an item is ready
  std::map<size_t, kzq::ArchiveResult<T>> ready_;
  size_t next_ = 0;   // the next item a worker starts
  size_t taken_ = 0;  // items below this are given up or taken
  bool started_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Fresh salts and their keys for a zip writer. Any fresh salt serves any entry, so when the next keys
// are not ready yet the writer's thread derives its own instead of waiting: it would otherwise sit idle
// while the workers derive.
class AesKeysAhead final : public kzq::AesKeySupply {
 public:
  AesKeysAhead(kzq::ConstBytes passphrase, kzq::AesStrength strength);
  kzq::ArchiveResult<kzq::SaltedAesKeys> next() override;

 private:
  kzq::SecretBytes passphrase_;
  kzq::AesStrength strength_;
  size_t next_ = 0;
  WorkAhead<kzq::SaltedAesKeys> work_;  // last: its workers stop before the passphrase goes
};

// The keys of the entries a zip extraction plans, derived in that order.
class AesKeysLookupAhead final : public kzq::AesKeyLookup {
 public:
  explicit AesKeysLookupAhead(kzq::ConstBytes passphrase);
  void plan(std::vector<Planned> entries) override;
  std::optional<kzq::ArchiveResult<kzq::AesKeyMaterial>> take(uint64_t index, kzq::AesStrength strength,
                                                              kzq::ConstBytes salt) override;

 private:
  kzq::SecretBytes passphrase_;
  std::vector<Planned> planned_;
  std::optional<WorkAhead<kzq::AesKeyMaterial>> work_;  // last: its workers stop first
};

}  // namespace ops
