// The kernel module's request record as bytes: the header and where each
// request keeps its fields in the payload. This is an interface between two
// programs, like a kernel's user-API header, so both sides include this one
// file: the library that builds the records and the simulated machine's
// stand-in for the module that reads them. It is the one product header the
// device models include; it holds offsets only (no product types or code),
// and the models still read every field by its offset, as a module would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek_kw {

// The record: a 12-byte header (function id, reserved word, payload size, each
// 32 bits) and the payload.
constexpr size_t kFunctionAt = 0;
constexpr size_t kPayloadSizeAt = 8;
constexpr size_t kPayloadAt = 12;
constexpr size_t kPayloadBytes = 4088;
constexpr size_t kRecordBytes = kPayloadAt + kPayloadBytes;
static_assert(kRecordBytes == 4100);

// Where each request keeps its fields, as payload offsets. User-side pointers
// are as wide as the caller's pointers; kernel-side addresses are 32 bits.
constexpr size_t kUserPointerBytes = sizeof(uintptr_t);

// Most requests answer a status word at the start of the payload.
constexpr size_t kStatusAt = 0;

// A device location in a payload: bus, device (bits 0-4) and function
// (bits 5-7), reserved, segment, then 12 unused bytes.
namespace location {
constexpr size_t kBusAt = 0;
constexpr size_t kDeviceFunctionAt = 1;
constexpr size_t kSegmentAt = 3;
constexpr size_t kBytes = 16;
}  // namespace location

// Port reads answer the value of the width asked; writes answer 1 when done.
namespace port {
constexpr size_t kReadValueAt = 0;
constexpr size_t kReadPortAt = 8;
constexpr size_t kWriteDoneAt = 0;
constexpr size_t kWritePortAt = 2;
constexpr size_t kWriteValueAt = 4;
}  // namespace port

// Registers at kernel-side addresses, the same way.
namespace reg {
constexpr size_t kReadValueAt = 0;
constexpr size_t kReadAddressAt = 8;
constexpr size_t kWriteDoneAt = 0;
constexpr size_t kWriteAddressAt = 4;
constexpr size_t kWriteValueAt = 8;
}  // namespace reg

// Mapping and unmapping: status, the kernel-side address, the physical
// address in two words and the length.
namespace mapping {
constexpr size_t kKernelAddressAt = 4;
constexpr size_t kPhysicalLowAt = 8;
constexpr size_t kPhysicalHighAt = 12;
constexpr size_t kLengthAt = 16;
}  // namespace mapping

constexpr size_t kDelayMicrosecondsAt = 0;

// The physical address behind a kernel-side address: 64-bit answer first.
namespace physical {
constexpr size_t kAnswerAt = 0;
constexpr size_t kKernelAddressAt = 8;
}  // namespace physical

// DMA memory not tied to a device (non-paged); the release names the kernel
// address.
namespace dma {
constexpr size_t kKernelAddressAt = 0;
constexpr size_t kSizeAt = 4;
constexpr size_t kAlignmentAt = 8;
constexpr size_t kPhysicalAt = 12;
}  // namespace dma

// Fill and copy between kernel-side addresses: value or source, destination,
// length; the destination reads 0 when the request failed.
namespace fill {
constexpr size_t kValueAt = 0;
constexpr size_t kDestinationAt = 4;
constexpr size_t kLengthAt = 8;
}  // namespace fill
namespace copy {
constexpr size_t kSourceAt = 0;
constexpr size_t kDestinationAt = 4;
constexpr size_t kLengthAt = 8;
}  // namespace copy

// Copy from kernel to user memory: kernel source, user destination, length.
namespace to_user {
constexpr size_t kSourceAt = 0;
constexpr size_t kDestinationAt = 4;
constexpr size_t kLengthAt = 4 + kUserPointerBytes;
}  // namespace to_user

// Copy from user to kernel memory: user source, kernel destination, length.
namespace from_user {
constexpr size_t kSourceAt = 0;
constexpr size_t kDestinationAt = kUserPointerBytes;
constexpr size_t kLengthAt = kUserPointerBytes + 4;
}  // namespace from_user

// The forwarded requests 40-42: status, then their arguments.
constexpr size_t kForwardArgumentsAt = 4;

constexpr size_t kLogEnableAt = 0;
constexpr size_t kReferenceCountAt = 0;
constexpr size_t kVersionTextAt = 0;
constexpr size_t kVersionTextBytes = 32;  // zero-terminated
constexpr size_t kDomainAt = 4;           // after the status word
constexpr size_t kIommuAnswerAt = 0;

// Configuration space (the configuration command, and the device command's
// byte reads and writes): status, location, dword index or byte offset,
// value. The masked write carries the byte-enable mask where the value would
// be and its value after.
namespace config {
constexpr size_t kLocationAt = 4;
constexpr size_t kIndexAt = 20;  // a dword index; a byte offset for the byte requests
constexpr size_t kValueAt = 24;
constexpr size_t kByteEnableAt = 24;
constexpr size_t kMaskedValueAt = 28;
}  // namespace config

// Interrupt detection: status and the device's kernel-side context.
constexpr size_t kInterruptContextAt = 8;

// The in-use mark: location, the answer, and (for the marking) the new mark.
namespace in_use {
constexpr size_t kLocationAt = 0;
constexpr size_t kAnswerAt = 16;
constexpr size_t kUsedAt = 17;
}  // namespace in_use

// Memory regions: status, location, six resources of three words (type,
// address low, address high) and the kernel device handle.
namespace regions {
constexpr size_t kLocationAt = 4;
constexpr size_t kResourcesAt = 20;
constexpr size_t kResourceCount = 6;
constexpr size_t kResourceBytes = 12;
constexpr size_t kTypeOf = 0;
constexpr size_t kAddressLowOf = 4;
constexpr size_t kAddressHighOf = 8;
constexpr size_t kHandleAt = 92;
static_assert(kResourcesAt + kResourceCount * kResourceBytes == kHandleAt);
}  // namespace regions

// DMA memory of a device: kernel device handle, kernel-side address, size,
// alignment, physical address (the allocation's answer). The release gives
// the handle, the kernel-side address, the physical address and the size.
namespace device_dma {
constexpr size_t kHandleAt = 0;
constexpr size_t kKernelAddressAt = 4;
constexpr size_t kSizeAt = 8;
constexpr size_t kAlignmentAt = 12;
constexpr size_t kPhysicalAt = 16;
constexpr size_t kFreePhysicalAt = 8;
constexpr size_t kFreeSizeAt = 16;
}  // namespace device_dma

}  // namespace vek_kw
