// Chained hash whose elements are also linked into one list. The elements of
// one bucket are contiguous in the list, so the whole content can be taken
// out at once (Clear) and walked in insertion order of the buckets. Elements
// come from blocks of 1024 recycled through a free list.
#ifndef PELTO_DECODER_CSRC_HASH_LIST_H_
#define PELTO_DECODER_CSRC_HASH_LIST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "peltofst/csrc/log.h"

namespace pelto_decoder {

template <class I, class T>
class HashList {
 public:
  struct Elem {
    I key;
    T val;
    Elem *tail;
  };

  HashList() { SetSize(hash_size_); }

  ~HashList() {
    size_t num_in_free_list = 0;
    for (Elem *e = freed_head_; e != nullptr; e = e->tail) ++num_in_free_list;
    const size_t num_allocated = allocated_.size() * kAllocateBlockSize;
    for (Elem *block : allocated_) delete[] block;
    if (num_in_free_list != num_allocated) {
      PELTOFST_WARN << "Possible memory leak: " << num_in_free_list
                    << " != " << num_allocated
                    << ": you might have forgotten to call Delete on "
                    << "some Elems";
    }
  }

  HashList(const HashList &) = delete;
  HashList &operator=(const HashList &) = delete;

  // Only allowed while the hash is empty.
  void SetSize(size_t size) {
    PELTOFST_ASSERT(list_head_ == nullptr &&
                    bucket_list_tail_ == static_cast<size_t>(-1));
    size = size > 0 ? size : 1;  // the key is taken modulo the size
    // Grown first: a failed allocation leaves the old size in force.
    if (size > buckets_.size()) buckets_.resize(size, HashBucket{static_cast<size_t>(-1), nullptr});
    hash_size_ = size;
  }

  size_t Size() const { return hash_size_; }

  // Empties the hash and hands over the list of its elements; the caller
  // must Delete each of them.
  Elem *Clear() {
    for (size_t b = bucket_list_tail_; b != static_cast<size_t>(-1);
         b = buckets_[b].prev_bucket) {
      buckets_[b].last_elem = nullptr;
    }
    bucket_list_tail_ = static_cast<size_t>(-1);
    Elem *ans = list_head_;
    list_head_ = nullptr;
    return ans;
  }

  const Elem *GetList() const { return list_head_; }

  // Returns an element to the free list.
  void Delete(Elem *e) {
    e->tail = freed_head_;
    freed_head_ = e;
  }

  // Elements handed out and not deleted; walks the free list.
  size_t NumInUse() const {
    size_t num_free = 0;
    for (const Elem *e = freed_head_; e != nullptr; e = e->tail) ++num_free;
    return allocated_.size() * kAllocateBlockSize - num_free;
  }

  Elem *Find(I key) {
    const HashBucket &bucket = buckets_[Index(key)];
    if (bucket.last_elem == nullptr) return nullptr;
    Elem *head = bucket.prev_bucket == static_cast<size_t>(-1)
                     ? list_head_
                     : buckets_[bucket.prev_bucket].last_elem->tail;
    Elem *tail = bucket.last_elem->tail;
    for (; head != tail; head = head->tail) {
      if (head->key == key) return head;
    }
    return nullptr;
  }

  // The element with `key`: the existing one (its value unchanged) or a new
  // one holding `val`. Callers tell the two apart by comparing the value.
  Elem *Insert(I key, T val) {
    const size_t index = Index(key);
    HashBucket &bucket = buckets_[index];
    if (bucket.last_elem != nullptr) {
      Elem *head = bucket.prev_bucket == static_cast<size_t>(-1)
                       ? list_head_
                       : buckets_[bucket.prev_bucket].last_elem->tail;
      Elem *tail = bucket.last_elem->tail;
      for (; head != tail; head = head->tail) {
        if (head->key == key) return head;
      }
    }
    Elem *elem = New();
    elem->key = key;
    elem->val = val;
    if (bucket.last_elem == nullptr) {  // the bucket becomes the newest occupied one
      if (bucket_list_tail_ == static_cast<size_t>(-1)) {
        PELTOFST_ASSERT(list_head_ == nullptr);
        list_head_ = elem;
      } else {
        buckets_[bucket_list_tail_].last_elem->tail = elem;
      }
      elem->tail = nullptr;
      bucket.last_elem = elem;
      bucket.prev_bucket = bucket_list_tail_;
      bucket_list_tail_ = index;
    } else {  // right after the bucket's last element
      elem->tail = bucket.last_elem->tail;
      bucket.last_elem->tail = elem;
      bucket.last_elem = elem;
    }
    return elem;
  }

 private:
  struct HashBucket {
    size_t prev_bucket;  // previous occupied bucket, or -1
    Elem *last_elem;     // nullptr when the bucket is empty
  };

  static constexpr size_t kAllocateBlockSize = 1024;

  size_t Index(I key) const {
    return static_cast<size_t>(static_cast<uint64_t>(key) % hash_size_);
  }

  // Either a new block fills the free list, or (std::bad_alloc) nothing changed.
  void Grow() {
    if (allocated_.size() == allocated_.capacity()) {
      allocated_.reserve(2 * allocated_.size() + 1);
    }
    Elem *block = new Elem[kAllocateBlockSize];
    for (size_t i = 0; i + 1 < kAllocateBlockSize; ++i) block[i].tail = block + i + 1;
    block[kAllocateBlockSize - 1].tail = freed_head_;
    freed_head_ = block;
    allocated_.push_back(block);  // room reserved: cannot throw
  }

  Elem *New() {
    if (freed_head_ == nullptr) Grow();
    Elem *ans = freed_head_;
    freed_head_ = freed_head_->tail;
    return ans;
  }

  Elem *list_head_ = nullptr;
  size_t bucket_list_tail_ = static_cast<size_t>(-1);
  size_t hash_size_ = 1;
  std::vector<HashBucket> buckets_;
  Elem *freed_head_ = nullptr;
  std::vector<Elem *> allocated_;
};

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_HASH_LIST_H_
