// A store of typed values under numeric ids with change tracking: the model of one kind of native
// metadata chunk. A subclass parses itself from a chunk body, builds a body back, and decides which
// values it accepts, how it normalises them and which count as empty. Setting a value that counts
// as empty removes it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace IFF_RIFF {

class ValueObject {
 public:
  virtual ~ValueObject() = default;
  bool mChanged = false;  // differs from what it was before the last set
};

template <class T>
class TValueObject : public ValueObject {
 public:
  explicit TValueObject(T value) : mValue(std::move(value)) {}
  T mValue;
};

template <class T>
class TArrayObject : public ValueObject {
 public:
  explicit TArrayObject(std::vector<T> values) : mArray(std::move(values)) {}
  std::vector<T> mArray;
};

class IMetadata {
 public:
  IMetadata() = default;
  IMetadata(const IMetadata&) = delete;
  IMetadata& operator=(const IMetadata&) = delete;
  virtual ~IMetadata() = default;

  // Fills the store from a chunk body; freshly parsed values count as unchanged.
  virtual void parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size);
  // A new chunk body from the store.
  virtual std::vector<XMP_Uns8> buildChunkBytes();

  virtual bool anyValueChanged() const;
  virtual void clearChangedFlags();
  virtual bool hasNoValues() const { return mValues.empty(); }
  virtual void removeValue(XMP_Uns32 id);
  virtual void removeAllValues();
  virtual bool containsValue(XMP_Uns32 id) const { return mValues.contains(id); }
  virtual bool isValueChanged(XMP_Uns32 id) const;

  // Whether a value counts as empty and must not be stored.
  virtual bool isNullValue(XMP_Uns32 id, const ValueObject& value) const = 0;
  virtual bool acceptValue(XMP_Uns32 id, const ValueObject& value);
  virtual void normalizeValue(XMP_Uns32 id, ValueObject& value);

  // An absent id, or a value of another type under it: 9 "Invalid identifier".
  template <class T>
  const T& getValue(XMP_Uns32 id) const;
  template <class T>
  void setValue(XMP_Uns32 id, const T& value);
  template <class T>
  const std::vector<T>& getArray(XMP_Uns32 id) const;
  // Arrays are stored as they are, without acceptValue and normalizeValue.
  template <class T>
  void setArray(XMP_Uns32 id, const T* values, size_t count);

  const std::string& getStringValue(XMP_Uns32 id) const { return getValue<std::string>(id); }
  const XMP_Uns64& getUns64Value(XMP_Uns32 id) const { return getValue<XMP_Uns64>(id); }
  const XMP_Uns32& getUns32Value(XMP_Uns32 id) const { return getValue<XMP_Uns32>(id); }
  const XMP_Uns16& getUns16Value(XMP_Uns32 id) const { return getValue<XMP_Uns16>(id); }
  const XMP_Int32& getInt32Value(XMP_Uns32 id) const { return getValue<XMP_Int32>(id); }
  const bool& getBoolValue(XMP_Uns32 id) const { return getValue<bool>(id); }
  void setStringValue(XMP_Uns32 id, const std::string& value) { setValue(id, value); }
  void setUns64Value(XMP_Uns32 id, XMP_Uns64 value) { setValue(id, value); }
  void setUns32Value(XMP_Uns32 id, XMP_Uns32 value) { setValue(id, value); }
  void setUns16Value(XMP_Uns32 id, XMP_Uns16 value) { setValue(id, value); }
  void setInt32Value(XMP_Uns32 id, XMP_Int32 value) { setValue(id, value); }
  void setBoolValue(XMP_Uns32 id, bool value) { setValue(id, value); }

  // The stored value, or null when the id is absent.
  const ValueObject* valueObject(XMP_Uns32 id) const;
  // Ids in ascending order, as a subclass serialises them.
  const std::map<XMP_Uns32, std::unique_ptr<ValueObject>>& values() const { return mValues; }

 protected:
  [[noreturn]] static void invalidIdentifier();
  // Removes the value when it counts as empty.
  void dropIfNull(XMP_Uns32 id);

  std::map<XMP_Uns32, std::unique_ptr<ValueObject>> mValues;
  bool mDirty = false;  // a value was added or removed
};

template <class T>
const T& IMetadata::getValue(XMP_Uns32 id) const {
  const auto* value = dynamic_cast<const TValueObject<T>*>(valueObject(id));
  if (value == nullptr) invalidIdentifier();
  return value->mValue;
}

template <class T>
void IMetadata::setValue(XMP_Uns32 id, const T& value) {
  TValueObject<T> offered(value);
  const auto found = mValues.find(id);
  if (found == mValues.end()) {
    if (!acceptValue(id, offered)) return;
    normalizeValue(id, offered);
    mValues.emplace(id, std::make_unique<TValueObject<T>>(std::move(offered.mValue)));
    mDirty = true;
  } else {
    auto* stored = dynamic_cast<TValueObject<T>*>(found->second.get());
    if (stored == nullptr) invalidIdentifier();
    if (acceptValue(id, offered)) {
      normalizeValue(id, offered);
      stored->mChanged = !(stored->mValue == offered.mValue);
      stored->mValue = std::move(offered.mValue);
    }
  }
  dropIfNull(id);
}

template <class T>
const std::vector<T>& IMetadata::getArray(XMP_Uns32 id) const {
  const auto* value = dynamic_cast<const TArrayObject<T>*>(valueObject(id));
  if (value == nullptr) invalidIdentifier();
  return value->mArray;
}

template <class T>
void IMetadata::setArray(XMP_Uns32 id, const T* values, size_t count) {
  std::vector<T> offered;
  if (values != nullptr) offered.assign(values, values + count);
  const auto found = mValues.find(id);
  if (found == mValues.end()) {
    mValues.emplace(id, std::make_unique<TArrayObject<T>>(std::move(offered)));
    mDirty = true;
  } else {
    auto* stored = dynamic_cast<TArrayObject<T>*>(found->second.get());
    if (stored == nullptr) invalidIdentifier();
    if (!(stored->mArray == offered)) {
      stored->mArray = std::move(offered);
      stored->mChanged = true;
    }
  }
  dropIfNull(id);
}

}  // namespace IFF_RIFF
