/*
 * Offers the operations of XMPMeta as plain functions that answer through a WrapperResult. Most
 * run their body in Locked, with kRead or kWrite according to what the operation does to the
 * object; creation, release and the process-wide calls use RunWrapped. A body checks its text
 * arguments, calls the matching XMPMeta method and stores a number in int32Result or an object in
 * ptrResult. Texts go to the client through its SetClientStringProc inside the locked body, since
 * they may point into the tree.
 */
#include "xmpcore/MetaApi.hpp"

#include "XMPCore/WrapperChecks.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

// Lets a client pass null for options it does not want, while the core method still gets a place
// to write them.
XMP_OptionBits* OrLocal(XMP_OptionBits* options, XMP_OptionBits* local) {
  return options != nullptr ? options : local;
}

// A read of one text value. A found text goes to the client while the lock still protects the
// tree it points into.
template <typename Read>
void ReadText(void* client, SetClientStringProc setter, XMP_OptionBits* options,
              WrapperResult* wResult, Read&& read) {
  XMP_StringPtr value = nullptr;
  XMP_StringLen valueSize = 0;
  XMP_OptionBits localOptions = 0;
  const bool found = read(&value, &valueSize, OrLocal(options, &localOptions));
  // On a miss the client's string stays untouched and int32Result is 0, so the client must look at
  // the result before it uses the text.
  if (found) GiveString(client, value, valueSize, setter);
  wResult->int32Result = found;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Object life and process-wide state

void MetaApi_New(WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    auto* meta = new XMPMeta;
    // This first reference belongs to the caller, who gives it back with MetaApi_Release.
    meta->clientRefCount = 1;
    wResult->ptrResult = meta;
  });
}

void MetaApi_AddRef(XMPMetaRef xmpRef, WrapperResult* wResult) {
  // The count changes under the write lock here and in MetaApi_Release, so that two threads cannot
  // lose one another's update.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) { ++meta.clientRefCount; });
}

void MetaApi_Release(XMPMetaRef xmpRef, WrapperResult* wResult) {
  // Takes the lock by hand instead of through Locked, because the lock is a member of the object:
  // it has to be released before the object can be deleted.
  RunWrapped(wResult, [&] {
    xmpRef->lock.Acquire(kWrite);
    // The decision is made while the lock is held. With two references the first call leaves 1 and
    // keeps the object, and the second reaches 0 and deletes it.
    const bool last = --xmpRef->clientRefCount <= 0;
    xmpRef->lock.Release();
    if (last) delete xmpRef;
  });
}

void MetaApi_InitializeCore(WrapperResult* wResult) {
  // Works on process-wide state and has no object to lock; the client learns the outcome from
  // int32Result.
  RunWrapped(wResult, [&] { wResult->int32Result = XMPMeta::InitializeCore(); });
}

void MetaApi_DeclareNamespace(XMP_StringPtr namespaceURI, XMP_StringPtr suggestedPrefix,
                              void* registeredPrefix, SetClientStringProc setter,
                              WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    CheckText(namespaceURI, kXMPErr_BadSchema, "Empty namespace URI");
    CheckText(suggestedPrefix, kXMPErr_BadSchema, "Empty suggested prefix");
    XMP_StringPtr prefix = nullptr;
    XMP_StringLen prefixSize = 0;
    // The prefix in use for the URI comes back through the pointers and need not be the suggested
    // one, so clients should build names from what they are given.
    const bool taken =
        XMPMeta::DeclareNamespace(namespaceURI, suggestedPrefix, &prefix, &prefixSize);
    // Handed over whatever the core answered, unlike the reads, which give a text only when one
    // was found.
    GiveString(registeredPrefix, prefix, prefixSize, setter);
    wResult->int32Result = taken;
  });
}

// ------------------------------------------------------------------------------------------------
// Reads

void MetaApi_ReadProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                          void* propValue, XMP_OptionBits* options, SetClientStringProc setter,
                          WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    // The arguments are checked before the core sees them. A fault in a namespace is reported as
    // kXMPErr_BadSchema and one in a name as kXMPErr_BadXPath.
    CheckSchema(schemaNS);
    CheckText(propName, kXMPErr_BadXPath, "Empty property name");
    ReadText(propValue, setter, options, wResult, [&](auto* value, auto* size, auto* opts) {
      return meta.ReadProperty(schemaNS, propName, value, size, opts);
    });
  });
}

void MetaApi_ReadArrayItem(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                           XMP_Index itemIndex, void* itemValue, XMP_OptionBits* options,
                           SetClientStringProc setter, WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    ReadText(itemValue, setter, options, wResult, [&](auto* value, auto* size, auto* opts) {
      // The index goes to the core as it came; what happens outside the array's range is decided
      // there.
      return meta.ReadArrayItem(schemaNS, arrayName, itemIndex, value, size, opts);
    });
  });
}

void MetaApi_ReadStructField(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr structName,
                             XMP_StringPtr fieldNS, XMP_StringPtr fieldName, void* fieldValue,
                             XMP_OptionBits* options, SetClientStringProc setter,
                             WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    // A field is named by a namespace of its own as well as a name, since it need not share the
    // namespace of the schema that holds the struct.
    CheckStructAndField(structName, fieldNS, fieldName);
    ReadText(fieldValue, setter, options, wResult, [&](auto* value, auto* size, auto* opts) {
      return meta.ReadStructField(schemaNS, structName, fieldNS, fieldName, value, size, opts);
    });
  });
}

void MetaApi_ReadQualifier(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                           XMP_StringPtr qualNS, XMP_StringPtr qualName, void* qualValue,
                           XMP_OptionBits* options, SetClientStringProc setter,
                           WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    // A qualifier needs two pairs of namespace and name: the first finds the property and the
    // second the qualifier on it.
    CheckSchema(schemaNS);
    CheckText(propName, kXMPErr_BadXPath, "Empty property name");
    CheckText(qualNS, kXMPErr_BadSchema, "Empty qualifier namespace URI");
    CheckText(qualName, kXMPErr_BadXPath, "Empty qualifier name");
    ReadText(qualValue, setter, options, wResult, [&](auto* value, auto* size, auto* opts) {
      return meta.ReadQualifier(schemaNS, propName, qualNS, qualName, value, size, opts);
    });
  });
}

void MetaApi_ReadLocalizedText(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                               XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                               void* actualLang, void* itemValue, XMP_OptionBits* options,
                               SetClientStringProc setter, WrapperResult* wResult) {
  // Answers with two texts, the item and the language it was found under. Both are handed over
  // inside the locked body and only when an item was found.
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(altTextName);
    CheckSpecificLang(specificLang);
    ReadText(itemValue, setter, options, wResult, [&](auto* value, auto* size, auto* opts) {
      XMP_StringPtr lang = nullptr;
      XMP_StringLen langSize = 0;
      const bool found =
          meta.ReadLocalizedText(schemaNS, altTextName, genericLang != nullptr ? genericLang : "",
                                 specificLang, &lang, &langSize, value, size, opts);
      // ReadText knows of one text only, so the language is given here, before ReadText hands over
      // the item.
      if (found) GiveString(actualLang, lang, langSize, setter);
      return found;
    });
  });
}

namespace {

// The typed reads differ only in the core operation and the type of their value.
template <typename Value, typename Read>
void ReadTyped(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName, Value* propValue,
               XMP_OptionBits* options, WrapperResult* wResult, Read read) {
  // A typed value is written straight into the client's variable, or into a local one if the
  // client passed null and wants just the result and the options. No setter is needed, because the
  // value does not point into the tree.
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckText(propName, kXMPErr_BadXPath, "Empty property name");
    // Value-initialised, so the core is handed zeroed storage whatever the type, including a whole
    // DateTimeRecord.
    Value localValue{};
    XMP_OptionBits localOptions = 0;
    wResult->int32Result = (meta.*read)(schemaNS, propName, propValue ? propValue : &localValue,
                                        OrLocal(options, &localOptions));
  });
}

}  // namespace

void MetaApi_ReadProperty_Bool(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               bool* propValue, XMP_OptionBits* options, WrapperResult* wResult) {
  // The type of propValue fixes Value in ReadTyped, and the member function passed beside it has
  // to accept a pointer to that same type.
  ReadTyped(xmpRef, schemaNS, propName, propValue, options, wResult, &XMPMeta::ReadProperty_Bool);
}

void MetaApi_ReadProperty_Int(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                              XMP_Int32* propValue, XMP_OptionBits* options,
                              WrapperResult* wResult) {
  ReadTyped(xmpRef, schemaNS, propName, propValue, options, wResult, &XMPMeta::ReadProperty_Int);
}

void MetaApi_ReadProperty_Int64(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                XMP_Int64* propValue, XMP_OptionBits* options,
                                WrapperResult* wResult) {
  ReadTyped(xmpRef, schemaNS, propName, propValue, options, wResult, &XMPMeta::ReadProperty_Int64);
}

void MetaApi_ReadProperty_Date(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               DateTimeRecord* propValue, XMP_OptionBits* options,
                               WrapperResult* wResult) {
  ReadTyped(xmpRef, schemaNS, propName, propValue, options, wResult, &XMPMeta::ReadProperty_Date);
}

// ------------------------------------------------------------------------------------------------
// Writes

namespace {

// The writes of a simple property differ only in the core operation and the type of the value.
template <typename Value, typename Write>
void WriteSimple(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                 const Value& propValue, XMP_OptionBits options, WrapperResult* wResult,
                 Write write) {
  // Only the schema and the name are checked; the value goes to the core as it came. It is held by
  // reference, so text pointers, numbers and DateTimeRecord all fit the one template without a
  // copy here.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckText(propName, kXMPErr_BadXPath, "Empty property name");
    (meta.*write)(schemaNS, propName, propValue, options);
  });
}

}  // namespace

void MetaApi_WriteProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                           XMP_StringPtr propValue, XMP_OptionBits options,
                           WrapperResult* wResult) {
  // Here Value is the text pointer itself, so the client's characters have to stay in place until
  // the call returns.
  WriteSimple(xmpRef, schemaNS, propName, propValue, options, wResult, &XMPMeta::WriteProperty);
}

void MetaApi_WriteProperty_Bool(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                bool propValue, XMP_OptionBits options, WrapperResult* wResult) {
  WriteSimple(xmpRef, schemaNS, propName, propValue, options, wResult,
              &XMPMeta::WriteProperty_Bool);
}

void MetaApi_WriteProperty_Int(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               XMP_Int32 propValue, XMP_OptionBits options,
                               WrapperResult* wResult) {
  WriteSimple(xmpRef, schemaNS, propName, propValue, options, wResult, &XMPMeta::WriteProperty_Int);
}

void MetaApi_WriteProperty_Int64(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 XMP_Int64 propValue, XMP_OptionBits options,
                                 WrapperResult* wResult) {
  WriteSimple(xmpRef, schemaNS, propName, propValue, options, wResult,
              &XMPMeta::WriteProperty_Int64);
}

void MetaApi_WriteProperty_Float(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 double propValue, XMP_OptionBits options, WrapperResult* wResult) {
  WriteSimple(xmpRef, schemaNS, propName, propValue, options, wResult,
              &XMPMeta::WriteProperty_Float);
}

void MetaApi_WriteProperty_Date(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                const DateTimeRecord& propValue, XMP_OptionBits options,
                                WrapperResult* wResult) {
  // The date comes by reference and so cannot be left out, while the matching read accepts a null
  // pointer.
  WriteSimple(xmpRef, schemaNS, propName, propValue, options, wResult,
              &XMPMeta::WriteProperty_Date);
}

void MetaApi_WriteStructField(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr structName,
                              XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                              XMP_StringPtr fieldValue, XMP_OptionBits options,
                              WrapperResult* wResult) {
  // Makes the same checks as the read of a field, so a field that can be named for writing can be
  // named for reading too. The field's value is not checked here.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckStructAndField(structName, fieldNS, fieldName);
    meta.WriteStructField(schemaNS, structName, fieldNS, fieldName, fieldValue, options);
  });
}

void MetaApi_WriteLocalizedText(XMPMetaRef xmpRef, XMP_StringPtr schemaNS,
                                XMP_StringPtr altTextName, XMP_StringPtr genericLang,
                                XMP_StringPtr specificLang, XMP_StringPtr itemValue,
                                XMP_OptionBits options, WrapperResult* wResult) {
  // Treats the languages as the read does, null generic language included, so both calls describe
  // an item in the same way.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(altTextName);
    CheckSpecificLang(specificLang);
    meta.WriteLocalizedText(schemaNS, altTextName, genericLang != nullptr ? genericLang : "",
                            specificLang, itemValue, options);
  });
}

void MetaApi_AddArrayItem(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                          XMP_OptionBits arrayOptions, XMP_StringPtr itemValue,
                          XMP_OptionBits itemOptions, WrapperResult* wResult) {
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    // The two option sets have the same type and stand on either side of the value, the array's
    // first; swapping them would still compile.
    meta.AddArrayItem(schemaNS, arrayName, arrayOptions, itemValue, itemOptions);
  });
}

void MetaApi_RemoveProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                            WrapperResult* wResult) {
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckText(propName, kXMPErr_BadXPath, "Empty property name");
    // This body sets no int32Result, so a client that must know whether the property was there has
    // to ask MetaApi_HasProperty first.
    meta.RemoveProperty(schemaNS, propName);
  });
}

void MetaApi_RemoveLocalizedText(XMPMetaRef xmpRef, XMP_StringPtr schemaNS,
                                 XMP_StringPtr altTextName, XMP_StringPtr genericLang,
                                 XMP_StringPtr specificLang, WrapperResult* wResult) {
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(altTextName);
    CheckSpecificLang(specificLang);
    // The item is named by the same language pair as in reads and writes, and again no result
    // tells whether one was removed.
    meta.RemoveLocalizedText(schemaNS, altTextName, genericLang != nullptr ? genericLang : "",
                             specificLang);
  });
}

// ------------------------------------------------------------------------------------------------
// Tests and counts

void MetaApi_HasProperty(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                         WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckText(propName, kXMPErr_BadXPath, "Empty property name");
    // The answer holds for the moment of the call; once the lock is released another thread may
    // change the property.
    wResult->int32Result = meta.HasProperty(schemaNS, propName);
  });
}

void MetaApi_HasArrayItem(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                          XMP_Index itemIndex, WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    wResult->int32Result = meta.HasArrayItem(schemaNS, arrayName, itemIndex);
  });
}

void MetaApi_HasStructField(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr structName,
                            XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                            WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckStructAndField(structName, fieldNS, fieldName);
    // Takes the same four names as the field read, but neither a value nor options go back to the
    // client.
    wResult->int32Result = meta.HasStructField(schemaNS, structName, fieldNS, fieldName);
  });
}

void MetaApi_ArrayItemCount(XMPMetaRef xmpRef, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                            WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    CheckSchema(schemaNS);
    CheckArrayName(arrayName);
    // The result field is narrow, so the count is first converted to 32 bits explicitly.
    wResult->int32Result = static_cast<XMP_Uns32>(meta.ArrayItemCount(schemaNS, arrayName));
  });
}

// ------------------------------------------------------------------------------------------------
// The object as a whole

void MetaApi_ClearTree(XMPMetaRef xmpRef, WrapperResult* wResult) {
  // Readers pass on pointers into the tree while they hold the read lock, so emptying it needs the
  // write lock.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) { meta.ClearTree(); });
}

void MetaApi_Clone(XMPMetaRef xmpRef, XMP_OptionBits options, WrapperResult* wResult) {
  Locked(xmpRef, kRead, wResult, [&](XMPMeta& meta) {
    // The source is only read, and the copy needs no lock because no other thread can know it yet.
    // Until release() hands it to the client the smart pointer owns it, so a throw from Clone does
    // not leak it.
    auto clone = std::make_unique<XMPMeta>();
    meta.Clone(clone.get(), options);
    wResult->ptrResult = clone.release();
  });
}

void MetaApi_ParsePacketText(XMPMetaRef xmpRef, XMP_StringPtr buffer, XMP_StringLen length,
                             XMP_OptionBits options, WrapperResult* wResult) {
  // Parsing changes the tree, so it holds the write lock throughout. Buffer and length pass on
  // without a check here.
  Locked(xmpRef, kWrite, wResult,
         [&](XMPMeta& meta) { meta.ParsePacketText(buffer, length, options); });
}

void MetaApi_SerializePacket(XMPMetaRef xmpRef, void* packet, XMP_OptionBits options,
                             XMP_StringLen padding, SetClientStringProc setter,
                             WrapperResult* wResult) {
  // Serialising normalises alt-text arrays in the tree, so it writes.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    // The packet is built completely in this local string first, so a failure while serialising
    // gives the client no partial text. The pointer passed to GiveString is valid only until the
    // body ends.
    std::string text;
    meta.SerializePacket(&text, options, padding, "", "", 0);
    GiveString(packet, text.data(), static_cast<XMP_StringLen>(text.size()), setter);
  });
}

void MetaApi_InstallErrorCallback(XMPMetaRef xmpRef, XMPMeta_ErrorCallbackWrapper wrapperProc,
                                  XMPMeta_ErrorCallbackProc clientProc, void* context,
                                  XMP_Uns32 limit, WrapperResult* wResult) {
  // The RDF parser reports its faults through the object's error callback, so a client that wants
  // to hear of them must install its own before it parses.
  Locked(xmpRef, kWrite, wResult, [&](XMPMeta& meta) {
    meta.InstallErrorCallback(wrapperProc, clientProc, context, limit);
  });
}
