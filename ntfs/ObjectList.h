#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ntfs {

// An owning list of objects in insertion order with one read cursor.
// First() and Next() move the cursor; a cursor that has run off the end stays there. A range
// for loop over the list leaves the cursor alone, so such walks can nest.
template <typename T>
class ObjectList {
public:
    class Iterator {
    public:
        using Base = typename std::vector<std::unique_ptr<T>>::const_iterator;
        explicit Iterator(Base at) : at_(at) {}
        T* operator*() const { return at_->get(); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        Base at_;
    };

    ObjectList() = default;
    virtual ~ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    void Append(std::unique_ptr<T> element) { items_.push_back(std::move(element)); }

    T* First() {
        cursor_ = 0;
        return Current();
    }
    T* Next() {
        if (cursor_ < items_.size()) ++cursor_;
        return Current();
    }

    void Clear() {
        items_.clear();
        cursor_ = none;
    }

    // Gives up ownership of every element to the caller, in list order; the list is left empty.
    std::vector<std::unique_ptr<T>> DetachAll() {
        std::vector<std::unique_ptr<T>> out = std::move(items_);
        items_.clear();
        cursor_ = none;
        return out;
    }

    Iterator begin() const { return Iterator(items_.begin()); }
    Iterator end() const { return Iterator(items_.end()); }

    std::uint32_t Count() const { return static_cast<std::uint32_t>(items_.size()); }
    T* At(std::size_t i) const { return i < items_.size() ? items_[i].get() : nullptr; }

private:
    static constexpr std::size_t none = ~std::size_t{0};
    T* Current() const { return cursor_ < items_.size() ? items_[cursor_].get() : nullptr; }

    std::vector<std::unique_ptr<T>> items_;
    std::size_t cursor_ = none;
};

}  // namespace ntfs
