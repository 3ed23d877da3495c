#pragma once
// How a stream that presents part of another stream holds its parent.
//
//   policy            parent held as                       Write
//   shared_ptr        shared pointer to a writable stream  forwarded
//   const_shared_ptr  shared pointer to a const stream     refused with 0x80000042
//   reference         reference, not owned                 forwarded
//   const_reference   const reference, not owned           refused with 0x80000042
//
// A parent held by reference must outlive its holder.

#include <memory>

namespace ulo_px::composition {

struct shared_ptr {};
struct const_shared_ptr {};
struct reference {};
struct const_reference {};

}  // namespace ulo_px::composition

namespace fde::streams {

template <class Policy, class Stream>
class ParentHolder;

template <class Stream>
class ParentHolder<ulo_px::composition::shared_ptr, Stream> {
 public:
  using Argument = std::shared_ptr<Stream>;
  static constexpr bool kWritable = true;
  explicit ParentHolder(Argument parent) noexcept : parent_(std::move(parent)) {}
  Stream& get() const noexcept { return *parent_; }

 private:
  std::shared_ptr<Stream> parent_;
};

template <class Stream>
class ParentHolder<ulo_px::composition::const_shared_ptr, Stream> {
 public:
  using Argument = std::shared_ptr<const Stream>;
  static constexpr bool kWritable = false;
  explicit ParentHolder(Argument parent) noexcept : parent_(std::move(parent)) {}
  const Stream& get() const noexcept { return *parent_; }

 private:
  std::shared_ptr<const Stream> parent_;
};

template <class Stream>
class ParentHolder<ulo_px::composition::reference, Stream> {
 public:
  using Argument = Stream&;
  static constexpr bool kWritable = true;
  explicit ParentHolder(Argument parent) noexcept : parent_(&parent) {}
  Stream& get() const noexcept { return *parent_; }

 private:
  Stream* parent_;
};

template <class Stream>
class ParentHolder<ulo_px::composition::const_reference, Stream> {
 public:
  using Argument = const Stream&;
  static constexpr bool kWritable = false;
  explicit ParentHolder(Argument parent) noexcept : parent_(&parent) {}
  const Stream& get() const noexcept { return *parent_; }

 private:
  const Stream* parent_;
};

}  // namespace fde::streams
