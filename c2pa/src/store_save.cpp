// Saving a store with a remote signer. Everything is written into a working copy of the asset in
// a working folder of its own beside it; the destination is replaced only at the very end, by a
// rename, so a save that fails leaves it as it was.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "c2pa/asset_handler.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/log.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/file_identity.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "utils/pause_point.hpp"
#include "utils/stale_work.hpp"
#include "utils/temp_file.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kInvalidDestination = "invalid destination path";

// The steps of a save, as the warning of a failed one names them.
constexpr std::string_view kStepRoom = "checking that the asset can take the manifest store";
constexpr std::string_view kStepCopy = "copying the asset into the working file";
constexpr std::string_view kStepPlace = "recording in the asset where its store is";
constexpr std::string_view kStepBinding = "hashing the asset for its hard binding";
constexpr std::string_view kStepWrite = "writing the manifest store into the asset";
constexpr std::string_view kStepSignature = "obtaining the claim signature";
constexpr std::string_view kStepSplice = "writing the claim signature into the asset";
constexpr std::string_view kStepSideCar = "writing the side-car";
constexpr std::string_view kStepMove = "moving the signed asset into place";

// The caller answers with the error alone; the step that gave it goes to the log.
Error failed(std::string_view step, const std::filesystem::path& file, Error error) {
  log::get("c2pa::store")
      ->warn("Saving a signed manifest store failed while {} ({}): {}", step, file.string(),
             error.fmt_debug());
  return error;
}

using Kind = ClaimPlacement::Kind;

// The placements whose store lives in the side-car rather than in the asset.
bool stored_beside(const ClaimPlacement& placement) {
  return placement.kind == Kind::SideCarOnly || placement.kind == Kind::RemoteUrl;
}

// The file that receives the store.
std::filesystem::path output_of(const std::filesystem::path& asset,
                                const ClaimPlacement& placement) {
  return stored_beside(placement) ? sidecar_path(asset) : asset;
}

// Still images in ISO boxes keep their XMP as an item of their own, which the XMP engine has no
// writer for (its movie writer would move their data and leave their item locations behind).
// A store embedded in such a file is found in the file itself, without a link.
bool xmp_link_needless(const std::filesystem::path& asset) {
  const auto type = supported_asset_type(asset);
  return type == "avif" || type == "heif" || type == "heic";
}

// The cloud placements leave the store's address in the asset's XMP alone; an asset that cannot
// carry it would be signed and yet describe as unsigned, so it is refused before anything is
// written.
Result<void> check_placement(const std::filesystem::path& asset, const ClaimPlacement& placement) {
  const bool linked =
      placement.kind == Kind::RemoteUrl || placement.kind == Kind::EmbeddedAndRemoteUrl;
  if (linked && xmp_link_needless(asset)) return fail(Error::Kind::UnsupportedType);
  return {};
}

// Where the XMP of an asset with the store embedded says the store is.
Result<std::string> embedded_provenance(const Store& store) {
  if (store.provenance_path()) return *store.provenance_path();
  if (!store.claims().empty()) return claim_uri(store.claims().back().label);
  return fail(Error::Kind::XmpWriteError);
}

// Records where the store is to be found and clears the asset of a store the placement does not
// want in it.
Result<void> place(const Store& store, const std::filesystem::path& asset,
                   const ClaimPlacement& placement) {
  switch (placement.kind) {
    case Kind::Embedded: {
      if (xmp_link_needless(asset)) return {};
      auto provenance = embedded_provenance(store);
      if (!provenance) return fail(std::move(provenance.error()));
      return embedded_xmp::add_manifest_uri_to_file(asset, *provenance);
    }
    case Kind::SideCarOnly:
      return remove_pryv_store_from_file(asset);
    case Kind::RemoteUrl:
      if (auto r = remove_pryv_store_from_file(asset); !r) return r;
      return embedded_xmp::add_manifest_uri_to_file(asset, placement.url.value_or(""));
    case Kind::EmbeddedAndRemoteUrl:
      return embedded_xmp::add_manifest_uri_to_file(asset, placement.url.value_or(""));
  }
  return {};
}

// The signer's answer. A signer that drops its promise has failed to answer; that is reported,
// not thrown.
Result<std::vector<std::uint8_t>> await_signature(
    std::future<Result<std::vector<std::uint8_t>>> pending) {
  if (!pending.valid()) return fail(Error::Kind::ThreadReceiveError);
  try {
    return pending.get();
  } catch (const std::future_error&) {
    return fail(Error::Kind::ThreadReceiveError);
  }
}

}  // namespace

Result<WrittenStore> Store::embed_unsigned(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           std::size_t reserve) {
  if (auto r = stage_unsigned(source, destination); !r) return fail(std::move(r.error()));
  return write_unsigned(destination, reserve);
}

Result<void> Store::stage_unsigned(const std::filesystem::path& source,
                                   const std::filesystem::path& destination) const {
  if (!supported_asset_type(source)) return fail(Error::Kind::UnsupportedType);
  auto type = supported_asset_type(destination);
  if (!type) return fail(Error::Kind::UnsupportedType);
  const Claim* active = active_claim();
  if (active) {
    if (auto r = check_placement(destination, active->placement); !r) return r;
  }
  // The XMP writer makes the working copy itself, from the source, as it writes: a copy made
  // first would only be read and written once more. A writer that cannot write into a copy
  // leaves the plain copy and the update in place below.
  if (source != destination && active && active->placement.kind == Kind::Embedded &&
      !xmp_link_needless(destination)) {
    auto provenance = embedded_provenance(*this);
    if (provenance && embedded_xmp::add_manifest_uri_into_copy(source, destination, *provenance)) {
      return {};
    }
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  }
  if (source != destination) {
    if (auto r = utils::copy_file_over(source, destination); !r) {
      return fail(failed(kStepCopy, source, std::move(r.error())));
    }
  }
  if (!active) return fail(Error::Kind::ClaimEncoding);
  // The XMP writer replaces the copy with a new file of its own.
  auto copy = utils::hold_until_replaced(destination);
  if (auto r = place(*this, destination, active->placement); !r) {
    return fail(failed(kStepPlace, destination, std::move(r.error())));
  }
  utils::release_later(std::move(copy));
  return {};
}

Result<void> Store::check_room(const std::filesystem::path& asset,
                               const std::filesystem::path& destination,
                               std::size_t reserve) const {
  const Claim* active = active_claim();
  if (!active || stored_beside(active->placement)) return {};
  auto type = supported_asset_type(destination);
  if (!type || !is_bmff_type(*type)) return {};
  // The XMP writer puts its packet into free space or at the end, moving no media data: the
  // asset as it is tells what the store does to its offsets.
  Store planned = *this;
  if (auto r = planned.hard_binding_pass(destination, destination, true, false); !r) return r;
  auto written = planned.write_jumbf_for_signing(reserve);
  if (!written) return fail(std::move(written.error()));
  if (auto r = check_store_fits_file(asset, *type, written->bytes.size()); !r) {
    return fail(failed(kStepRoom, asset, std::move(r.error())));
  }
  return {};
}

Result<WrittenStore> Store::write_unsigned(const std::filesystem::path& destination,
                                           std::size_t reserve) {
  auto type = supported_asset_type(destination);
  if (!type) return fail(Error::Kind::UnsupportedType);
  const Claim* claim = active_claim();
  if (!claim) return fail(Error::Kind::ClaimEncoding);
  const std::filesystem::path output = output_of(destination, claim->placement);

  const bool bmff = is_bmff_type(*type);
  if (auto r = hard_binding_pass(destination, output, bmff, false); !r)
    return fail(failed(kStepBinding, destination, std::move(r.error())));
  auto first = write_jumbf_for_signing(reserve);
  if (!first) return fail(std::move(first.error()));
  if (auto r = save_pryv_store_to_file(first->bytes, output, output); !r) {
    return fail(failed(kStepWrite, output, std::move(r.error())));
  }
  // From here on only the signature changes in a working copy: its bytes can go to the disk while
  // it is hashed and signed, rather than all at once when it is put in place.
  if (utils::in_working_folder(destination)) utils::start_writeback(destination);
  if (output != destination && utils::in_working_folder(output)) utils::start_writeback(output);
  if (auto r = hard_binding_pass(destination, output, bmff, true); !r) {
    return fail(failed(kStepBinding, destination, std::move(r.error())));
  }
  // The store already in the file has this length; the signature is spliced into the same place.
  auto second = write_jumbf_for_signing(reserve);
  if (!second) return fail(std::move(second.error()));
  if (second->bytes.size() != first->bytes.size()) return fail(Error::Kind::JumbfCreationError);
  return second;
}

Result<std::vector<std::uint8_t>> Store::splice_signature(
    WrittenStore written, const std::filesystem::path& output,
    std::span<const std::uint8_t> signature, std::span<const std::uint8_t> placeholder) {
  if (signature.size() != placeholder.size()) return fail(Error::Kind::CoseSigboxTooSmall);
  std::vector<std::uint8_t>& bytes = written.bytes;
  // At the place the writer noted, and only when the placeholder is what stands there: the same
  // bytes may occur elsewhere in the store, inside an assertion say.
  const std::size_t offset = written.signature_offset;
  if (offset > bytes.size() || bytes.size() - offset < placeholder.size() ||
      !std::ranges::equal(placeholder, std::span(bytes).subspan(offset, placeholder.size()))) {
    return fail(Error::Kind::JumbfCreationError);
  }
  std::ranges::copy(signature, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  if (auto r = save_pryv_store_to_file(bytes, output, output); !r)
    return fail(std::move(r.error()));
  return std::move(bytes);
}

Result<void> Store::move_into_place(const std::filesystem::path& working,
                                    const std::filesystem::path& destination,
                                    const ClaimPlacement& placement,
                                    const std::optional<utils::FileIdentity>& read_as) {
  const std::filesystem::path asset_file = utils::resolved_target(destination);
  const bool into_working = utils::in_working_folder(asset_file);
  // Each file is ready where it was written, in the working folder, before anything is renamed:
  // nothing is ever made beside the destination but the destination itself.
  auto ready = [&](const std::filesystem::path& file, const std::filesystem::path& target) {
    auto stream = FileStream::open(file, FileStream::Mode::ReadWrite);
    if (!stream) return Result<void>(fail(std::move(stream.error())));
    return utils::ready_to_replace(*stream, target, into_working);
  };
  const bool beside = placement.kind != Kind::Embedded;
  const std::filesystem::path new_side_car = sidecar_path(working);
  const std::filesystem::path side_car = sidecar_path(destination);
  // A caller may have taken the working copy's side-car away: it publishes the store itself.
  std::error_code ignored;
  const bool moves_side_car = beside && std::filesystem::is_regular_file(new_side_car, ignored);
  const auto old_side_car = std::filesystem::symlink_status(side_car, ignored);
  const bool folder_in_the_way = old_side_car.type() == std::filesystem::file_type::directory;
  // The user's folder where the side-car goes stays; so does the asset, which needs its store.
  if (moves_side_car && folder_in_the_way) return fail(Error::from_io(IoError::from_errno(EISDIR)));
  if (moves_side_car) {
    if (auto r = ready(new_side_car, side_car); !r) return r;
  }
  if (auto r = ready(working, asset_file); !r) return r;
  // After the last flush, right before the renames: whatever was written to the asset since it
  // was read stays, and the working copies go with their folder.
  if (auto r = utils::expect_unchanged(asset_file, read_as); !r) return r;
  utils::pause_point("before-rename", asset_file);

  // A store beside the asset is read before the link in its XMP, so the destination's side-car
  // never stands beside another version of the asset: where the new one has its store beside
  // it, the old one goes into the working folder (and with it) first, and the new one comes
  // last; where its store is in the asset, the old one goes once it is in place. A note in the
  // working folder tells a sweep after a kill which is which: it puts the old side-car back
  // beside the old asset, or lets it go once the signed one is there.
  const bool old_goes = std::filesystem::exists(old_side_car) && !folder_in_the_way;
  std::optional<utils::FileIdentity> left_beside;
  std::optional<std::filesystem::path> set_aside;
  // A failure before the asset's rename puts the old side-car back beside the old asset.
  auto put_back = [&] {
    if (set_aside) (void)std::rename(set_aside->c_str(), side_car.c_str());
  };
  if (old_goes) {
    const auto signed_asset = utils::entry_identity(working);
    if (!beside) left_beside = utils::entry_identity(side_car);
    if (!signed_asset || (!beside && !left_beside)) {
      return fail(Error::from_io(IoError::from_errno(ENOENT)));
    }
    utils::SideCarNote note{asset_file, side_car, read_as, *signed_asset, left_beside};
    // A card put back after a kill numbers its files anew: the note then tells each file by its
    // bytes as well. The old asset was just found unchanged, so its bytes now are the ones read.
    if (utils::numbers_may_change(asset_file)) {
      auto add_bytes = [](utils::FileIdentity& identity, const std::filesystem::path& file) {
        if (identity.content) return Result<void>();
        auto digest = utils::content_digest(file);
        if (!digest) return Result<void>(fail(std::move(digest.error())));
        identity.content = std::move(*digest);
        return Result<void>();
      };
      if (auto r = add_bytes(note.signed_asset, working); !r) return r;
      if (note.old_asset) {
        if (auto r = add_bytes(*note.old_asset, asset_file); !r) return r;
      }
      if (note.left_beside) {
        if (auto r = add_bytes(*note.left_beside, side_car); !r) return r;
      }
    }
    if (auto r = utils::write_side_car_note(working.parent_path(), note, !into_working); !r) {
      return r;
    }
  }
  if (old_goes && beside) {
    set_aside = working.parent_path() / utils::kSetAsideName;
    if (std::rename(side_car.c_str(), set_aside->c_str()) != 0) {
      return fail(Error::from_io(IoError::from_errno(errno)));
    }
    if (!into_working) {
      if (auto r = utils::sync_folder_of(side_car); !r) {
        put_back();
        return r;
      }
    }
    utils::pause_point("side-car-aside", asset_file);
  }
  // Last of all: a program that still has the asset open for writing would write on into the
  // replaced file, which no longer has a name, and its bytes would be lost.
  if (!into_working) {
    if (auto r = utils::expect_no_writer(asset_file); !r) {
      put_back();
      return r;
    }
  }
  if (auto r = utils::rename_over(working, asset_file, into_working); !r) {
    put_back();
    return r;
  }
  if (old_goes || moves_side_car) utils::pause_point("asset-replaced", asset_file);
  // Only the side-car the note names: one put there since is another's.
  if (left_beside && utils::entry_identity(side_car) == left_beside &&
      ::unlink(side_car.c_str()) == 0 && !into_working) {
    (void)utils::sync_folder_of(side_car);
  }
  if (!moves_side_car) return {};
  return utils::rename_over(new_side_car, side_car, into_working);
}

Result<std::vector<std::uint8_t>> Store::save_with_remote_signer(
    const std::filesystem::path& source, const AsyncClaimSigner& signer,
    const std::filesystem::path& destination) {
  auto staged = stage_save(source, destination);
  if (!staged) return fail(std::move(staged.error()));
  return finish_save_with_remote_signer(std::move(*staged), signer, destination);
}

Result<Store::StagedSave> Store::stage_save(const std::filesystem::path& source,
                                            const std::filesystem::path& destination) const {
  if (!destination.has_filename()) {
    return fail(Error(Error::Kind::BadParam, std::string(kInvalidDestination)));
  }
  // Beside the file the destination resolves to, so that the finished copy is renamed into
  // place; removed with whatever is left in it when the save returns, however it ends.
  auto folder =
      utils::TempFolder::create_beside(utils::resolved_target(destination), destination.filename());
  if (!folder) return fail(std::move(folder.error()));
  std::filesystem::path working = folder->path() / destination.filename();
  auto read_as = utils::FileIdentity::of(destination);
  if (!read_as) return fail(std::move(read_as.error()));
  if (auto r = stage_unsigned(source, working); !r) return fail(std::move(r.error()));
  utils::pause_point("working-copy", destination);
  return StagedSave{std::move(*folder), std::move(working), std::move(*read_as)};
}

Result<std::vector<std::uint8_t>> Store::finish_save_with_remote_signer(
    StagedSave staged, const AsyncClaimSigner& signer, const std::filesystem::path& destination) {
  const std::filesystem::path& working = staged.working;
  auto written = write_unsigned(working, signer.reserved_signature_size());
  if (!written) return fail(std::move(written.error()));
  const Claim* claim = active_claim();
  if (!claim) return fail(Error::Kind::ClaimEncoding);
  auto claim_bytes = claim->cbor_bytes();
  if (!claim_bytes) return fail(std::move(claim_bytes.error()));

  auto signature = await_signature(signer.request_remote_signature(*claim_bytes));
  if (!signature) return fail(failed(kStepSignature, destination, std::move(signature.error())));
  // The signing service may answer long after the caller has gone; nothing is replaced for it.
  if (utils::work_stop_requested()) return fail(utils::work_stopped());

  const std::size_t reserve = signer.reserved_signature_size();
  Claim* active = active_claim();
  if (!active) return fail(Error::Kind::ClaimEncoding);
  const ClaimPlacement placement = active->placement;
  auto signed_bytes = splice_signature(std::move(*written), output_of(working, placement),
                                       *signature, placeholder_signature(*active, reserve));
  if (!signed_bytes) return fail(failed(kStepSplice, working, std::move(signed_bytes.error())));
  active->set_signature_bytes(std::move(*signature));
  if (placement.kind == Kind::EmbeddedAndRemoteUrl) {
    if (auto r = utils::replace_file(sidecar_path(working), *signed_bytes); !r) {
      return fail(failed(kStepSideCar, sidecar_path(working), std::move(r.error())));
    }
  }
  if (auto r = move_into_place(working, destination, placement, staged.read_as); !r) {
    return fail(failed(kStepMove, destination, std::move(r.error())));
  }
  return signed_bytes;
}

}  // namespace c2pa
