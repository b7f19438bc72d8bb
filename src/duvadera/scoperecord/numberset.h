// A set of small numbers, for the readers' notes and the scope-dependent
// cache's index: the scans that read a pair, the shared sets that hold one.
// Most sets hold a few numbers, kept sorted in a vector. A few pairs (the
// builtins, the modules every file imports) are held by thousands: sorted,
// each insert and erase of a reused number moved half the vector, and the
// binary search before it missed the cache at every step. Such a set turns
// into a bitmap once the bitmap is no larger than the sorted numbers.
#ifndef DUVADERA_SCOPERECORD_NUMBERSET_H
#define DUVADERA_SCOPERECORD_NUMBERSET_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace duvadera::scoperecord::impl {

class NumberSet {
  public:
    void Insert(uint32_t x) {
        if (dense_) {
            size_t word = x / kBits;
            if (word >= v_.size()) v_.resize(word + 1, 0);
            uint32_t bit = uint32_t{1} << (x % kBits);
            if (!(v_[word] & bit)) {
                v_[word] |= bit;
                ++count_;
            }
            return;
        }
        if (v_.empty() || v_.back() < x) {
            v_.push_back(x);
        } else {
            auto at = std::lower_bound(v_.begin(), v_.end(), x);
            if (at != v_.end() && *at == x) return;
            v_.insert(at, x);
        }
        ++count_;
        MaybeDensify();
    }

    void Erase(uint32_t x) {
        if (dense_) {
            size_t word = x / kBits;
            uint32_t bit = uint32_t{1} << (x % kBits);
            if (word >= v_.size() || !(v_[word] & bit)) return;
            v_[word] &= ~bit;
            if (--count_ == 0) Clear();
            return;
        }
        auto at = std::lower_bound(v_.begin(), v_.end(), x);
        if (at == v_.end() || *at != x) return;
        v_.erase(at);
        --count_;
    }

    bool Contains(uint32_t x) const {
        if (dense_) {
            size_t word = x / kBits;
            return word < v_.size() && (v_[word] >> (x % kBits)) & 1;
        }
        return std::binary_search(v_.begin(), v_.end(), x);
    }

    bool Empty() const { return count_ == 0; }

    // Frees the storage too: a pair dropped keeps no room.
    void Clear() {
        std::vector<uint32_t>().swap(v_);
        count_ = 0;
        dense_ = false;
    }

    // The numbers in ascending order, a copy: the callers run code (hashes
    // of keys) that may change the set while they go through them.
    std::vector<uint32_t> Numbers() const {
        if (!dense_) return v_;
        std::vector<uint32_t> out;
        out.reserve(count_);
        for (size_t word = 0; word < v_.size(); ++word) {
            for (uint32_t bits = v_[word]; bits; bits &= bits - 1)
                out.push_back(static_cast<uint32_t>(word * kBits) + __builtin_ctz(bits));
        }
        return out;
    }

  private:
    static constexpr uint32_t kBits = 32;
    static constexpr uint32_t kDenseFrom = 64;

    void MaybeDensify() {
        if (count_ < kDenseFrom) return;
        size_t words = v_.back() / kBits + 1;
        if (words > count_) return;
        std::vector<uint32_t> bits(words, 0);
        for (uint32_t x : v_) bits[x / kBits] |= uint32_t{1} << (x % kBits);
        v_.swap(bits);
        dense_ = true;
    }

    std::vector<uint32_t> v_;  // the sorted numbers, or the bitmap's words
    uint32_t count_ = 0;
    bool dense_ = false;
};

}  // namespace duvadera::scoperecord::impl

#endif  // DUVADERA_SCOPERECORD_NUMBERSET_H
