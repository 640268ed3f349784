// The table of the 389 operation slots of an adapter.
#pragma once

#include <cstdint>

// Holds two X-macro tables describing an adapter's operations, and the small macros that take
// their columns apart. Code that needs something per slot passes its own macro as X, and the
// preprocessor calls it once for each row, in slot order. Rule and Check are not values but small
// tagged forms, which VEK_RULE_* and VEK_CHECK_* turn into a return value or a condition. The
// private table follows the same scheme with fewer columns: it has no Result or Rule, and its Need
// names only a pointer. The table text is expanded where it is used, so the helper macros must
// still be defined there.
#define VEK_H VEK_ADAPTER_HANDLE handle

// A flash-module id that names a module: 36, or any id below 35.
#define VEK_FLASH_MODULE_ID_OK(m) ((m) == 36u || (m) < 35u)

// One row per slot, in slot order (68 to 456). Everything about a slot is in
// its row: the member of VEK_ADAPTER_FUNCTIONS, the public wrapper, the
// parameters the slot takes, and the rule for what the wrapper answers when the
// handle is bad or the family left the slot empty. The structure of slots, the
// wrapper declarations and the plain wrappers themselves are all expanded from
// this one table, so a slot is added or changed in one place.
//
// X(slot, Operation, Wrapper, Result, (parameters), (arguments), Kind, Rule, Check)
//
//   Kind   G  the wrapper is generated from the row
//          H  the wrapper is written by hand (it adds behaviour of its own);
//             its declaration is still generated from the row
//          N  no wrapper with the slot's own signature (the slot is reached
//             through other code, or its wrappers are declared by hand)
//   Rule   S     bad handle 0xC86A2001, empty slot 0xC86A0003
//          P     bad handle 1,          empty slot 0xC86A0003
//          Z     bad handle 0,          empty slot 0xC86A0003
//          V(x)  bad handle and empty slot both answer the value x
//          B(b, e)  bad handle b, empty slot e
//   Check  OK, or NEED(condition, answer): an argument check made after the
//          handle check and before the slot; a failed check answers the value.
//
// VEK_H stands for the adapter handle every slot except 68, 191 and 194 takes
// first.
// clang-format off
#define VEK_ADAPTER_SLOT_TABLE(X) \
    X(68, InitializeAdapter, VEK_NO_WRAPPER, VEK_STATUS, (VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle_out, uint32_t init_flags), (location, device, handle_out, init_flags), N, S, OK) \
    X(69, ReleaseAdapter, VekReleaseAdapter, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(70, StartAdapter, VekStartAdapter, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(71, StopAdapter, VekStopAdapter, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(72, ResetAdapter, VekResetAdapter, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(73, ResetAdapterEx, VekResetAdapterEx, VEK_STATUS, (VEK_H, uint32_t reset_type), (handle, reset_type), H, S, OK) \
    X(74, ResetPhy, VekResetPhy, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(75, SetIoMode, VekSetIoMode, VEK_STATUS, (VEK_H, uint32_t access_mode, uint32_t secondary_selector), (handle, access_mode, secondary_selector), G, S, OK) \
    X(76, ToggleAdapterLed, VekToggleAdapterLed, VEK_STATUS, (VEK_H, BOOLEAN on), (handle, on), G, S, OK) \
    X(77, InitializeAdminQ, VekInitializeAdminQ, VEK_STATUS, (VEK_H, uint32_t queue_length), (handle, queue_length), G, S, NEED(queue_length != 0, 1)) \
    X(78, ShutdownAdminQ, VekShutdownAdminQ, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(79, SendAdminQCmd, VekSendAdminQCmd, VEK_STATUS, (VEK_H, void* descriptor, uint32_t descriptor_size, uint8_t* data, uint32_t data_size, BOOLEAN wait), (handle, descriptor, descriptor_size, data, data_size, wait), G, S, NEED(descriptor != nullptr && descriptor_size != 0, 1)) \
    X(80, ClearSendAdminQ, VekClearSendAdminQ, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(81, ReceiveAdminQCmd, VekReceiveAdminQCmd, VEK_STATUS, (VEK_H, void* descriptor, uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size, uint32_t* pending), (handle, descriptor, descriptor_size, buffer, buffer_size, pending), G, S, NEED(descriptor != nullptr && descriptor_size != 0 && (buffer == nullptr) == (buffer_size == 0), 1)) \
    X(82, InitializeControlQ, VekInitializeControlQ, VEK_STATUS, (VEK_H, uint32_t queue_type, uint32_t queue_length), (handle, queue_type, queue_length), G, S, NEED(queue_length != 0, 1)) \
    X(83, ShutdownControlQ, VekShutdownControlQ, VEK_STATUS, (VEK_H, uint32_t queue_type), (handle, queue_type), G, S, OK) \
    X(84, SendControlQCmd, VekSendControlQCmd, VEK_STATUS, (VEK_H, uint32_t queue_type, void* descriptor, uint32_t descriptor_size, uint8_t* data, uint32_t data_size, BOOLEAN wait), (handle, queue_type, descriptor, descriptor_size, data, data_size, wait), G, S, NEED(descriptor != nullptr && descriptor_size != 0 && (data == nullptr) == (data_size == 0), 1)) \
    X(85, ClearSendControlQ, VekClearSendControlQ, VEK_STATUS, (VEK_H, uint32_t queue_type), (handle, queue_type), G, S, OK) \
    X(86, ReceiveControlQCmd, VekReceiveControlQCmd, VEK_STATUS, (VEK_H, uint32_t queue_type, void* descriptor, uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size, uint32_t* pending), (handle, queue_type, descriptor, descriptor_size, buffer, buffer_size, pending), G, S, NEED(descriptor != nullptr && descriptor_size != 0 && (buffer == nullptr) == (buffer_size == 0), 1)) \
    X(87, IsControlQSupported, VekIsControlQSupported, BOOLEAN, (VEK_H, uint32_t queue_type), (handle, queue_type), H, V(FALSE), OK) \
    X(88, GetRegisterSetAddress, VekGetRegisterSetAddress, void*, (VEK_H, uint64_t* physical), (handle, physical), G, V(nullptr), OK) \
    X(89, ReadMacRegister32, VekReadMacRegister32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t* value), (handle, offset, value), H, P, NEED(value != nullptr, 1)) \
    X(90, ReadMacRegister16, VekReadMacRegister16, VEK_STATUS, (VEK_H, uint32_t offset, uint16_t* value), (handle, offset, value), H, P, NEED(value != nullptr, 1)) \
    X(91, ReadMacRegister8, VekReadMacRegister8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t* value), (handle, offset, value), H, P, NEED(value != nullptr, 1)) \
    X(92, WriteMacRegister32, VekWriteMacRegister32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t value), (handle, offset, value), H, S, OK) \
    X(93, WriteMacRegister16, VekWriteMacRegister16, VEK_STATUS, (VEK_H, uint32_t offset, uint16_t value), (handle, offset, value), H, S, OK) \
    X(94, WriteMacRegister8, VekWriteMacRegister8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t value), (handle, offset, value), H, S, OK) \
    X(95, GetRegisterSetIoAddress, VekGetRegisterSetIoAddress, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(96, ReadMsixMemory32, VekReadMsixMemory32, VEK_STATUS, (VEK_H, uint32_t index, uint32_t* value), (handle, index, value), H, S, OK) \
    X(97, WriteMsixMemory32, VekWriteMsixMemory32, VEK_STATUS, (VEK_H, uint32_t index, uint32_t value), (handle, index, value), H, S, OK) \
    X(98, GetMsixMemorySize, VekGetMsixMemorySize, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(99, GetPhyAddress, VekGetPhyAddress, uint32_t, (VEK_H), (handle), G, V(0xFFFFFFFFu), OK) \
    X(100, GetPhyId, VekGetPhyId, VEK_STATUS, (VEK_H, uint32_t* phy_id), (handle, phy_id), G, P, NEED(phy_id != nullptr, 1)) \
    X(101, ReadPhyRegister16, VekReadPhyRegister16, VEK_STATUS, (VEK_H, uint32_t reg, uint16_t* value), (handle, reg, value), H, S, NEED(value != nullptr, 1)) \
    X(102, ReadPhyRegister16Ex, VekReadPhyRegister16Ex, VEK_STATUS, (VEK_H, uint32_t page, uint32_t reg, uint16_t* value), (handle, page, reg, value), H, S, NEED(value != nullptr, 1)) \
    X(103, WritePhyRegister16, VekWritePhyRegister16, VEK_STATUS, (VEK_H, uint32_t reg, uint16_t value), (handle, reg, value), H, S, OK) \
    X(104, WritePhyRegister16Ex, VekWritePhyRegister16Ex, VEK_STATUS, (VEK_H, uint32_t page, uint32_t reg, uint16_t value), (handle, page, reg, value), H, S, OK) \
    X(105, ReadMphyRegister32, VekReadMphyRegister32, VEK_STATUS, (VEK_H, uint32_t reg, uint32_t* value), (handle, reg, value), H, S, NEED(value != nullptr, 1)) \
    X(106, WriteMphyRegister32, VekWriteMphyRegister32, VEK_STATUS, (VEK_H, uint32_t reg, uint32_t value, uint8_t flag), (handle, reg, value, flag), H, S, OK) \
    X(107, ExtractPhyPage, VekExtractPhyPage, BOOLEAN, (VEK_H, uint16_t reg, uint16_t* value), (handle, reg, value), G, B(1, 3), OK) \
    X(108, GetPhyFirmwareVersion, VekGetPhyFirmwareVersion, VEK_STATUS, (VEK_H, uint16_t* version), (handle, version), G, P, NEED(version != nullptr, 1)) \
    X(109, GetPhyFirmwareVersionEx, VekGetPhyFirmwareVersionEx, VEK_STATUS, (VEK_H, uint32_t kind, void* record), (handle, kind, record), G, P, NEED(record != nullptr, 1)) \
    X(110, GetPhyFirmwareVersionExString, VekGetPhyFirmwareVersionExString, VEK_STATUS, (VEK_H, uint32_t kind, char* text, uint32_t text_size), (handle, kind, text, text_size), G, P, NEED(text != nullptr, 1)) \
    X(111, ReadI2CEeprom8, VekReadI2CEeprom8, VEK_STATUS, (VEK_H, uint8_t offset, uint8_t* value), (handle, offset, value), G, S, NEED(value != nullptr, 1)) \
    X(112, WriteI2CEeprom8, VekWriteI2CEeprom8, VEK_STATUS, (VEK_H, uint8_t offset, uint8_t value), (handle, offset, value), G, S, OK) \
    X(113, ReadI2CByte, VekReadI2CByte, VEK_STATUS, (VEK_H, uint8_t offset, uint8_t device_address, uint8_t* value), (handle, offset, device_address, value), G, S, NEED(value != nullptr, 1)) \
    X(114, ReadI2CCombined, VekReadI2CCombined, VEK_STATUS, (VEK_H, uint16_t reg, uint16_t* value, uint8_t device_address), (handle, reg, value, device_address), G, S, NEED(value != nullptr, 1)) \
    X(115, ReadI2CByteByMdioPort, VekReadI2CByteByMdioPort, VEK_STATUS, (VEK_H, uint8_t offset, uint8_t device_address, uint8_t mdio_port, uint8_t* value), (handle, offset, device_address, mdio_port, value), G, S, NEED(value != nullptr, 1)) \
    X(116, WriteI2CByte, VekWriteI2CByte, VEK_STATUS, (VEK_H, uint8_t offset, uint8_t device_address, uint8_t value), (handle, offset, device_address, value), G, S, OK) \
    X(117, WriteI2CCombined, VekWriteI2CCombined, VEK_STATUS, (VEK_H, uint16_t reg, uint16_t value, uint8_t device_address), (handle, reg, value, device_address), G, S, OK) \
    X(118, ReadAnalogReg8Ex, VekReadAnalogReg8Ex, VEK_STATUS, (VEK_H, uint32_t control_reg, uint32_t analog_reg, uint8_t* value), (handle, control_reg, analog_reg, value), G, S, NEED(value != nullptr, 1)) \
    X(119, WriteAnalogReg8Ex, VekWriteAnalogReg8Ex, VEK_STATUS, (VEK_H, uint32_t control_reg, uint32_t analog_reg, uint8_t value), (handle, control_reg, analog_reg, value), G, S, OK) \
    X(120, SetMphyGbeMode, VekSetMphyGbeMode, VEK_STATUS, (VEK_H), (handle), H, P, OK) \
    X(121, SetMphySapisMode, VekSetMphySapisMode, VEK_STATUS, (VEK_H), (handle), H, P, OK) \
    X(122, SetMphyLoopbackInSapisMode, VekSetMphyLoopbackInSapisMode, VEK_STATUS, (VEK_H), (handle), H, P, OK) \
    X(123, AllocateTransmitResources, VekAllocateTransmitResources, VEK_STATUS, (VEK_H, uint32_t descriptor_count, uint32_t buffer_size), (handle, descriptor_count, buffer_size), G, S, OK) \
    X(124, AllocateTxBlastResources, VekAllocateTxBlastResources, VEK_STATUS, (VEK_H, uint32_t descriptor_count, uint32_t* count), (handle, descriptor_count, count), G, S, NEED(count != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(125, AllocateReceiveResources, VekAllocateReceiveResources, VEK_STATUS, (VEK_H, uint32_t descriptor_count, uint32_t buffer_size), (handle, descriptor_count, buffer_size), G, S, OK) \
    X(126, FreeTransmitResources, VekFreeTransmitResources, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(127, FreeReceiveResources, VekFreeReceiveResources, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(128, FreeReceiveResourcesPerQueue, VekFreeReceiveResourcesPerQueue, VEK_STATUS, (VEK_H, uint32_t queue), (handle, queue), G, S, OK) \
    X(129, MoveAndSetupRxResourcesToQueue, VekMoveAndSetupRxResourcesToQueue, VEK_STATUS, (VEK_H, uint32_t source_queue, uint32_t target_queue), (handle, source_queue, target_queue), G, S, OK) \
    X(130, DisableRxQueue, VekDisableRxQueue, VEK_STATUS, (VEK_H, uint32_t queue), (handle, queue), G, S, OK) \
    X(131, SetTransmitUnit, VekSetTransmitUnit, VEK_STATUS, (VEK_H, BOOLEAN start), (handle, start), H, S, OK) \
    X(132, SetReceiveUnit, VekSetReceiveUnit, VEK_STATUS, (VEK_H, BOOLEAN start), (handle, start), H, S, OK) \
    X(133, SetInterrupts, VekSetInterrupts, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(134, TransmitDataOnQueue, VekTransmitDataOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* packet, uint32_t packet_size, uint32_t* descriptor_status), (handle, queue, packet, packet_size, descriptor_status), H, S, OK) \
    X(135, TransmitDataOnQueueAndConfirm, VekTransmitDataOnQueueAndConfirm, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* packet, uint32_t packet_size, uint32_t timeout_ms, uint32_t* descriptor_status), (handle, queue, packet, packet_size, timeout_ms, descriptor_status), H, S, OK) \
    X(136, TransmitDataAndDescOnQueueAndConfirm, VekTransmitDataAndDescOnQueueAndConfirm, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* packet, uint32_t packet_size, uint32_t timeout_ms, uint32_t* descriptor_status, void* descriptor), (handle, queue, packet, packet_size, timeout_ms, descriptor_status, descriptor), H, S, OK) \
    X(137, TransmitDescriptorOnQueue, VekTransmitDescriptorOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, void* descriptor), (handle, queue, descriptor), H, S, OK) \
    X(138, ReceiveDataOnQueue, VekReceiveDataOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* buffer, uint32_t* size, uint32_t* descriptor_status), (handle, queue, buffer, size, descriptor_status), H, S, OK) \
    X(139, ReceiveDataAndDescriptorOnQueue, VekReceiveDataAndDescriptorOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* buffer, uint32_t* size, uint32_t* descriptor_status, void* descriptor), (handle, queue, buffer, size, descriptor_status, descriptor), H, S, OK) \
    X(140, GetTransmitResourceCountOnQueue, VekGetTransmitResourceCountOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint32_t* count), (handle, queue, count), H, S, OK) \
    X(141, GetReceiveResourceCountOnQueue, VekGetReceiveResourceCountOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint32_t* count), (handle, queue, count), H, P, NEED(count != nullptr, 1)) \
    X(142, TransmitDataAndDescriptorOnQueue, VekTransmitDataAndDescriptorOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* packet, uint32_t packet_size, uint32_t* descriptor_status, void* descriptor), (handle, queue, packet, packet_size, descriptor_status, descriptor), H, S, OK) \
    X(143, GetTxMode, VekGetTxMode, uint32_t, (VEK_H), (handle), G, V(2), OK) \
    X(144, SetTxMode, VekSetTxMode, VEK_STATUS, (VEK_H, uint32_t mode), (handle, mode), G, S, OK) \
    X(145, SetRxDescriptorType, VekSetRxDescriptorType, VEK_STATUS, (VEK_H, uint32_t type), (handle, type), G, Z, OK) \
    X(146, SetTxDescriptorType, VekSetTxDescriptorType, VEK_STATUS, (VEK_H, uint32_t type), (handle, type), G, Z, OK) \
    X(147, GetRxDescriptorType, VekGetRxDescriptorType, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(148, GetTxDescriptorType, VekGetTxDescriptorType, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(149, SetResourceCalculationMethod, VekSetResourceCalculationMethod, VEK_STATUS, (VEK_H, uint32_t method, BOOLEAN transmit), (handle, method, transmit), G, Z, OK) \
    X(150, GetSupportedResourceMethods, VekGetSupportedResourceMethods, uint32_t, (VEK_H, BOOLEAN transmit), (handle, transmit), G, V(0), OK) \
    X(151, ResetLink, VekResetLink, VEK_STATUS, (VEK_H, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result), (handle, requested, result), H, S, OK) \
    X(152, GetLinkState, VekGetLinkState, VEK_STATUS, (VEK_H, void* link_state), (handle, link_state), G, S, NEED(link_state != nullptr, 1)) \
    X(153, GetLinkSettings, VekGetLinkSettings, VEK_STATUS, (VEK_H, void* link_settings), (handle, link_settings), G, S, NEED(link_settings != nullptr, 1)) \
    X(154, GetFlowControlPauseTime, VekGetFlowControlPauseTime, VEK_STATUS, (VEK_H, uint32_t* pause_time), (handle, pause_time), G, S, NEED(pause_time != nullptr, 1)) \
    X(155, SetFlowControlPauseTime, VekSetFlowControlPauseTime, VEK_STATUS, (VEK_H, uint32_t pause_time), (handle, pause_time), G, S, OK) \
    X(156, GetLinkCapabilities, VekGetLinkCapabilities, VEK_STATUS, (VEK_H, uint32_t* capabilities), (handle, capabilities), G, S, NEED(capabilities != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(157, HasLinkChanged, VekHasLinkChanged, BOOLEAN, (VEK_H), (handle), G, V(FALSE), OK) \
    X(158, QsmGetFecMode, VekQsmGetFecMode, VEK_STATUS, (VEK_H, uint8_t phy_port, uint8_t lane, uint32_t* mode), (handle, phy_port, lane, mode), G, S, OK) \
    X(159, QsmSetFecMode, VekQsmSetFecMode, VEK_STATUS, (VEK_H, uint8_t phy_port, uint8_t lane, uint32_t mode), (handle, phy_port, lane, mode), G, S, OK) \
    X(160, ReadAdapterMacAddress, VekReadAdapterMacAddress, VEK_STATUS, (VEK_H, uint8_t* mac_address), (handle, mac_address), G, S, NEED(mac_address != nullptr, 1)) \
    X(161, GetEepromSize, VekGetEepromSize, VEK_STATUS, (VEK_H, uint32_t* size_in_words), (handle, size_in_words), G, S, NEED(size_in_words != nullptr, 1)) \
    X(162, CalculateEepromSizeWord, VekCalculateEepromSizeWord, VEK_STATUS, (VEK_H, uint16_t* size_word), (handle, size_word), G, S, NEED(size_word != nullptr, 1)) \
    X(163, UpdateEepromSizeWord, VekUpdateEepromSizeWord, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t image_words, BOOLEAN* changed), (handle, image, image_words, changed), G, S, OK) \
    X(164, VerifyEepromSizeWord, VekVerifyEepromSizeWord, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(165, IsEepromSizeWordReadOnly, VekIsEepromSizeWordReadOnly, BOOLEAN, (VEK_H), (handle), G, V(FALSE), OK) \
    X(166, ReadEeprom16, VekReadEeprom16, VEK_STATUS, (VEK_H, uint32_t word, uint16_t* value), (handle, word, value), H, S, NEED(value != nullptr, 1)) \
    X(167, ReadEepromBuffer16, VekReadEepromBuffer16, VEK_STATUS, (VEK_H, uint32_t first_word, uint32_t word_count, uint16_t* values), (handle, first_word, word_count, values), H, S, NEED(word_count != 0 && values != nullptr, 1)) \
    X(168, WriteEeprom16, VekWriteEeprom16, VEK_STATUS, (VEK_H, uint32_t word, uint16_t value), (handle, word, value), H, S, OK) \
    X(169, WriteEepromBuffer16, VekWriteEepromBuffer16, VEK_STATUS, (VEK_H, uint32_t first_word, uint32_t word_count, uint16_t* values), (handle, first_word, word_count, values), H, S, NEED(word_count != 0 && values != nullptr, 1)) \
    X(170, UpdateEepromChecksum, VekUpdateEepromChecksum, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(171, ValidateEepromChecksum, VekValidateEepromChecksum, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(172, CalculateEepromChecksum, VekCalculateEepromChecksum, VEK_STATUS, (VEK_H, uint16_t* checksum), (handle, checksum), G, S, NEED(checksum != nullptr, 1)) \
    X(173, EvaluateManageabilityCrcs, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t image_words, BOOLEAN update), (handle, image, image_words, update), N, S, OK) \
    X(174, GetAsfEepromSupport, VekGetAsfEepromSupport, uint32_t, (VEK_H, uint32_t first, uint32_t second), (handle, first, second), G, V(0), OK) \
    X(175, WriteEepromImage, VekWriteEepromImage, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t word_count, BOOLEAN write_mac_address, uint16_t* old_image), (handle, image, word_count, write_mac_address, old_image), G, S, NEED(image != nullptr, 1)) \
    X(176, WriteEepromImageKeepConfig, VekWriteEepromImageKeepConfig, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t word_count, BOOLEAN write_mac_address, uint16_t* old_image, uint32_t old_word_count, void* preserve_list, uint32_t preserve_count), (handle, image, word_count, write_mac_address, old_image, old_word_count, preserve_list, preserve_count), G, S, NEED(image != nullptr, 1)) \
    X(177, WriteSharedEepromImage, VekWriteSharedEepromImage, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t word_count, BOOLEAN write_mac_address, BOOLEAN second_flag, uint16_t* old_image), (handle, image, word_count, write_mac_address, second_flag, old_image), G, S, NEED(image != nullptr, 1)) \
    X(178, WriteEepromImageToBuffer, VekWriteEepromImageToBuffer, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t image_words, BOOLEAN write_mac_address, uint16_t* target, uint32_t target_words), (handle, image, image_words, write_mac_address, target, target_words), G, S, NEED(image != nullptr, 1)) \
    X(179, ManuallyDetectEeprom, VekManuallyDetectEeprom, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(180, EraseEepromImage, VekEraseEepromImage, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(181, ReadPartNumber, VekReadPartNumber, VEK_STATUS, (VEK_H, uint32_t* part_number), (handle, part_number), H, S, NEED(part_number != nullptr, 1)) \
    X(182, ReadPartNumberString, VekReadPartNumberString, VEK_STATUS, (VEK_H, char* text, uint32_t* length), (handle, text, length), G, S, NEED(text != nullptr, 1)) \
    X(183, ReadETrackId, VekReadETrackId, VEK_STATUS, (VEK_H, uint32_t* etrack_id), (handle, etrack_id), H, S, NEED(etrack_id != nullptr, 1)) \
    X(184, WriteETrackId, VekWriteETrackId, VEK_STATUS, (VEK_H, uint32_t etrack_id), (handle, etrack_id), H, S, OK) \
    X(185, GetFlashAddress, VekGetFlashAddress, VEK_STATUS, (VEK_H, uint64_t* physical, void** mapped), (handle, physical, mapped), G, S, OK) \
    X(186, GetFlashSize, VekGetFlashSize, VEK_STATUS, (VEK_H, uint32_t* size), (handle, size), H, S, NEED(size != nullptr, 1)) \
    X(187, GetFlashChipId, VekGetFlashChipId, VEK_STATUS, (VEK_H, uint16_t* flash_id), (handle, flash_id), H, S, NEED(flash_id != nullptr, 1)) \
    X(188, GetFlashChipIdString, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, char* text, uint32_t* length), (handle, text, length), N, S, OK) \
    X(189, GetFlashInfoStructure, VekGetFlashInfoStructure, VEK_STATUS, (VEK_H, VEK_FLASH_INFO* flash_info), (handle, flash_info), H, S, NEED(flash_info != nullptr, 1)) \
    X(190, GetFlashProgrammingMode, VekGetFlashProgrammingMode, uint32_t, (VEK_H), (handle), G, B(1, 3), OK) \
    X(191, GetFlashImageType, VEK_NO_WRAPPER, VEK_STATUS, (uint8_t* image, uint32_t image_size, uint32_t* type), (image, image_size, type), N, S, OK) \
    X(192, IsFlashModuleSupported, VekIsFlashModuleSupported, BOOLEAN, (VEK_H, VEK_FLASH_MODULE module), (handle, module), G, V(FALSE), NEED(VEK_FLASH_MODULE_ID_OK(module), FALSE)) \
    X(193, IsFlashModuleSigned, VekIsFlashModuleSigned, BOOLEAN, (VEK_H, VEK_FLASH_MODULE module), (handle, module), G, V(FALSE), NEED(VEK_FLASH_MODULE_ID_OK(module), FALSE)) \
    X(194, UpdateChecksumInImage, VEK_NO_WRAPPER, VEK_STATUS, (void* image), (image), N, S, OK) \
    X(195, GetFlashModuleSize, VekGetFlashModuleSize, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module, uint32_t* size), (handle, module, size), G, S, NEED(VEK_FLASH_MODULE_ID_OK(module), 1)) \
    X(196, GetFlashModuleSizeFromBuffer, VekGetFlashModuleSizeFromBuffer, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module, uint8_t* image, uint32_t image_size, uint32_t* size), (handle, module, image, image_size, size), G, S, NEED(VEK_FLASH_MODULE_ID_OK(module), 1)) \
    X(197, GetModuleFromComboImage, VekGetModuleFromComboImage, VEK_STATUS, (VEK_H, uint32_t module_type, uint8_t* image, uint32_t image_size, uint8_t** module_start, uint32_t* module_size), (handle, module_type, image, image_size, module_start, module_size), G, S, NEED(image != nullptr, 1)) \
    X(198, GetFlashModulePointerOffset, VekGetFlashModulePointerOffset, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module, void* pointer_offset), (handle, module, pointer_offset), G, S, NEED(VEK_FLASH_MODULE_ID_OK(module), 1)) \
    X(199, GetFlashModuleOffset, VekGetFlashModuleOffset, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module, uint32_t* offset), (handle, module, offset), G, S, NEED(VEK_FLASH_MODULE_ID_OK(module), 1)) \
    X(200, GetFlashOffset, VekGetFlashOffset, VEK_STATUS, (VEK_H, uint32_t* offset), (handle, offset), G, S, OK) \
    X(201, FindPfaSubmoduleOffsetInBuffer, VekFindPfaSubmoduleOffsetInBuffer, VEK_STATUS, (VEK_H, uint16_t submodule_type, uint16_t* image, uint16_t image_words, uint16_t* offset), (handle, submodule_type, image, image_words, offset), G, S, NEED(image != nullptr && image_words != 0 && offset != nullptr, 1)) \
    X(202, GetTlvOffset, VekGetTlvOffset, VEK_STATUS, (VEK_H, uint32_t tlv_type, uint16_t* image, uint32_t image_words, uint32_t* offset), (handle, tlv_type, image, image_words, offset), G, S, NEED(offset != nullptr, 1)) \
    X(203, GetTlvSize, VekGetTlvSize, VEK_STATUS, (VEK_H, uint32_t tlv_type, uint16_t* image, uint32_t image_words, uint16_t* size), (handle, tlv_type, image, image_words, size), G, S, NEED(size != nullptr, 1)) \
    X(204, GetTlvsFromPfa, VekGetTlvsFromPfa, VEK_STATUS, (VEK_H, uint16_t* image, uint32_t image_words, uint32_t* tlv_count, void* tlv_list), (handle, image, image_words, tlv_count, tlv_list), G, S, NEED(tlv_count != nullptr, 1)) \
    X(205, ReadFlash32, VekReadFlash32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t* value), (handle, offset, value), H, S, NEED(value != nullptr, 1)) \
    X(206, ReadFlash16, VekReadFlash16, VEK_STATUS, (VEK_H, uint32_t offset, uint16_t* value), (handle, offset, value), H, S, NEED(value != nullptr, 1)) \
    X(207, ReadFlash8, VekReadFlash8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t* value), (handle, offset, value), G, S, NEED(value != nullptr, 1)) \
    X(208, ReadFlashImage, VekReadFlashImage, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t* size, VEK_PROGRESS_CALLBACK progress), (handle, buffer, size, progress), G, S, OK) \
    X(209, ReadFlashModule, VekReadFlashModule, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module, uint32_t offset, uint8_t* buffer, uint32_t length), (handle, module, offset, buffer, length), H, S, OK) \
    X(210, EnableFlashWrites, VekEnableFlashWrites, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(211, DisableFlashWrites, VekDisableFlashWrites, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(212, WriteFlash32, VekWriteFlash32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t value), (handle, offset, value), G, S, OK) \
    X(213, WriteFlash16, VekWriteFlash16, VEK_STATUS, (VEK_H, uint32_t offset, uint16_t value), (handle, offset, value), G, S, OK) \
    X(214, WriteFlash8, VekWriteFlash8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t value), (handle, offset, value), G, S, OK) \
    X(215, EraseFlashImage, VekEraseFlashImage, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(216, EraseFlashRegion, VekEraseFlashRegion, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t length), (handle, offset, length), H, S, OK) \
    X(217, UpdateFlashModule, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module, uint32_t offset, uint8_t* image, uint32_t length), (handle, module, offset, image, length), N, S, OK) \
    X(218, UpdateModuleChecksum, VekUpdateModuleChecksum, VEK_STATUS, (VEK_H, VEK_FLASH_MODULE module), (handle, module), G, S, NEED(VEK_FLASH_MODULE_ID_OK(module), 1)) \
    X(219, WriteFlashImage, VekWriteFlashImage, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t size, VEK_PROGRESS_CALLBACK progress), (handle, image, size, progress), G, S, NEED(image != nullptr, 1)) \
    X(220, WriteFlashImageEx, VekWriteFlashImageEx, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t size, uint32_t write_flags, VEK_PROGRESS_CALLBACK progress), (handle, image, size, write_flags, progress), G, S, NEED(image != nullptr, 1)) \
    X(221, WriteActivate, VekWriteActivate, VEK_STATUS, (VEK_H, uint32_t activation_flags), (handle, activation_flags), G, S, OK) \
    X(222, GetFwLog, VekGetFwLog, VEK_STATUS, (VEK_H, uint32_t selector, void* buffer), (handle, selector, buffer), G, S, OK) \
    X(223, WriteFlashRegion, VekWriteFlashRegion, VEK_STATUS, (VEK_H, uint8_t* data, uint32_t length, uint32_t flash_offset, VEK_PROGRESS_CALLBACK progress), (handle, data, length, flash_offset, progress), G, S, NEED(data != nullptr, 1)) \
    X(224, WriteFlashRegionEx, VekWriteFlashRegionEx, VEK_STATUS, (VEK_H, uint8_t* data, uint32_t length, uint32_t flash_offset, uint32_t write_flags, VEK_PROGRESS_CALLBACK progress), (handle, data, length, flash_offset, write_flags, progress), G, S, NEED(data != nullptr, 1)) \
    X(225, WriteSharedFlashImageEx, VekWriteSharedFlashImageEx, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t size, uint32_t word, VEK_PROGRESS_CALLBACK progress), (handle, image, size, word, progress), H, S, OK) \
    X(226, Reserved226, VekReserved226, VEK_STATUS, (VEK_H, void* pointer), (handle, pointer), G, S, NEED(pointer != nullptr, 1)) \
    X(227, Reserved227, VekReserved227, VEK_STATUS, (VEK_H, uint32_t value), (handle, value), G, Z, OK) \
    X(228, AcquireFlashOwnership, VekAcquireFlashOwnership, VEK_STATUS, (VEK_H, BOOLEAN write_access), (handle, write_access), H, S, OK) \
    X(229, ReleaseFlashOwnership, VekReleaseFlashOwnership, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(230, VerifyFlash, VekVerifyFlash, VEK_STATUS, (VEK_H, uint32_t skip, uint8_t* image, uint32_t image_size, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress), (handle, skip, image, image_size, mismatch_offset, progress), H, S, NEED(image != nullptr, 1)) \
    X(231, GetEepromFlashSize, VekGetEepromFlashSize, uint32_t, (VEK_H), (handle), H, Z, OK) \
    X(232, GetFlashVerifyStartOffset, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t image_size, uint32_t* start_offset), (handle, image, image_size, start_offset), N, S, OK) \
    X(233, VerifyNvm, VekVerifyNvm, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t image_size, uint32_t* failing_module, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress), (handle, image, image_size, failing_module, mismatch_offset, progress), H, S, NEED(image != nullptr, 1)) \
    X(234, VerifyNvmModule, VekVerifyNvmModule, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t image_size, VEK_FLASH_MODULE module, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress), (handle, image, image_size, module, mismatch_offset, progress), H, S, OK) \
    X(235, ValidateImageForUpdate, VekValidateImageForUpdate, VEK_STATUS, (VEK_H, uint32_t flags, uint8_t* image, uint32_t image_size), (handle, flags, image, image_size), G, S, NEED(image != nullptr, 1)) \
    X(236, UpdateMinimalSecurityRevision, VekUpdateMinimalSecurityRevision, VEK_STATUS, (VEK_H, uint32_t flags, uint32_t revision), (handle, flags, revision), G, S, OK) \
    X(237, ReadSBNexaRegister32, VekReadSBNexaRegister32, VEK_STATUS, (VEK_H, uint32_t port, uint32_t reg, uint32_t* value), (handle, port, reg, value), H, S, NEED(value != nullptr, 1)) \
    X(238, WriteSBNexaRegister32, VekWriteSBNexaRegister32, VEK_STATUS, (VEK_H, uint32_t port, uint32_t reg, uint32_t value), (handle, port, reg, value), H, S, OK) \
    X(239, AddUdpTunnel, VekAddUdpTunnel, VEK_STATUS, (VEK_H, uint16_t udp_port, uint8_t tunnel_type, uint8_t* table_index), (handle, udp_port, tunnel_type, table_index), H, S, OK) \
    X(240, DelUdpTunnel, VekDelUdpTunnel, VEK_STATUS, (VEK_H, uint8_t table_index), (handle, table_index), H, S, OK) \
    X(241, RunOemPostUpdate, VekRunOemPostUpdate, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(242, FlashWriteStatusRegister, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, BOOLEAN unprotect), (handle, unprotect), N, S, OK) \
    X(243, Reserved243, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(244, Reserved244, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(245, Reserved245, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(246, GetAdapterStatistics, VekGetAdapterStatistics, VEK_STATUS, (VEK_H, void* statistics, uint32_t size), (handle, statistics, size), G, S, NEED(statistics != nullptr, 1)) \
    X(247, ClearAdapterStatistics, VekClearAdapterStatistics, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(248, UpdateTxRxStatistics, VekUpdateTxRxStatistics, VEK_STATUS, (VEK_H, BOOLEAN transmit, BOOLEAN receive), (handle, transmit, receive), G, S, OK) \
    X(249, GetHwStatFailures, VekGetHwStatFailures, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(250, Reserved250, VekReserved250, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(251, Reserved251, VekReserved251, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(252, Reserved252, VekReserved252, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(253, GetLanPort, VekGetLanPort, uint32_t, (VEK_H), (handle), H, V(0), OK) \
    X(254, GetMediaType, VekGetMediaType, uint32_t, (VEK_H), (handle), G, V(0xFFFF), OK) \
    X(255, GetSupportedPhysicalLayerType, VekGetSupportedPhysicalLayerType, VEK_STATUS, (VEK_H, uint64_t* layers), (handle, layers), G, P, OK) \
    X(256, GetSfpType, VekGetSfpType, uint32_t, (VEK_H), (handle), G, V(2), OK) \
    X(257, GetRxControlStructure, VekGetRxControlStructure, VEK_STATUS, (VEK_H, void* record), (handle, record), G, S, NEED(record != nullptr, 1)) \
    X(258, GetRxControlStructureForQueue, VekGetRxControlStructureForQueue, VEK_STATUS, (VEK_H, uint32_t queue, void* record), (handle, queue, record), H, S, NEED(record != nullptr, 1)) \
    X(259, GetTxControlStructure, VekGetTxControlStructure, VEK_STATUS, (VEK_H, void* record), (handle, record), G, S, NEED(record != nullptr, 1)) \
    X(260, GetTxControlStructureForQueue, VekGetTxControlStructureForQueue, VEK_STATUS, (VEK_H, uint32_t queue, void* record), (handle, queue, record), H, S, NEED(record != nullptr, 1)) \
    X(261, GetCurrentTxHwBuffer, VekGetCurrentTxHwBuffer, void*, (VEK_H, uint32_t queue), (handle, queue), G, V(nullptr), OK) \
    X(262, GetCurrentRxHwBuffer, VekGetCurrentRxHwBuffer, void*, (VEK_H, uint32_t queue), (handle, queue), G, V(nullptr), OK) \
    X(263, GiveCurrentRxResourceBackToHw, VekGiveCurrentRxResourceBackToHw, VEK_STATUS, (VEK_H, uint32_t queue), (handle, queue), G, P, OK) \
    X(264, SetCurrentTxQueue, VekSetCurrentTxQueue, VEK_STATUS, (VEK_H, uint32_t queue), (handle, queue), H, S, OK) \
    X(265, SetCurrentRxQueue, VekSetCurrentRxQueue, VEK_STATUS, (VEK_H, uint32_t queue), (handle, queue), H, S, OK) \
    X(266, EnableRoundRobinTxQueue, VekEnableRoundRobinTxQueue, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(267, GetCurrentTxQueue, VekGetCurrentTxQueue, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(268, GetCurrentRxQueue, VekGetCurrentRxQueue, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(269, GetTxQueueCount, VekGetTxQueueCount, uint32_t, (VEK_H), (handle), G, B(0, 1), OK) \
    X(270, GetRxQueueCount, VekGetRxQueueCount, uint32_t, (VEK_H), (handle), G, B(0, 1), OK) \
    X(271, GetFilterCount, VekGetFilterCount, uint32_t, (VEK_H, uint32_t filter_type), (handle, filter_type), G, V(0), OK) \
    X(272, IsQueueEnabled, VekIsQueueEnabled, BOOLEAN, (VEK_H, uint32_t queue, BOOLEAN transmit), (handle, queue, transmit), G, V(FALSE), OK) \
    X(273, GetTxResourceAllocationAmount, VekGetTxResourceAllocationAmount, VEK_STATUS, (VEK_H, uint32_t* amount), (handle, amount), G, S, NEED(amount != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(274, GetRxResourceAllocationAmount, VekGetRxResourceAllocationAmount, VEK_STATUS, (VEK_H, uint32_t* amount), (handle, amount), G, S, NEED(amount != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(275, BlinkAdapterLed, VekBlinkAdapterLed, VEK_STATUS, (VEK_H, uint32_t seconds, uint32_t period_ms), (handle, seconds, period_ms), H, P, OK) \
    X(276, BlinkAdapterLeds, VekBlinkAdapterLeds, VEK_STATUS, (VEK_H, uint32_t seconds, uint32_t period_ms), (handle, seconds, period_ms), G, P, OK) \
    X(277, LoadPackets, VekLoadPackets, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* buffer, uint32_t buffer_size, uint32_t packet_size, uint32_t* count), (handle, queue, buffer, buffer_size, packet_size, count), H, P, OK) \
    X(278, LoadBlastPacket, VekLoadBlastPacket, VEK_STATUS, (VEK_H, uint8_t* packet, uint32_t packet_size), (handle, packet, packet_size), G, P, OK) \
    X(279, TransmitPackets, VekTransmitPackets, VEK_STATUS, (VEK_H, uint32_t queue, uint8_t* buffer, uint32_t buffer_size, uint32_t packet_size, uint32_t* count), (handle, queue, buffer, buffer_size, packet_size, count), H, P, OK) \
    X(280, BlastTransmitPackets, VekBlastTransmitPackets, VEK_STATUS, (VEK_H, uint32_t packet_count, uint32_t* transmitted), (handle, packet_count, transmitted), G, P, OK) \
    X(281, SetRarEntry, VekSetRarEntry, VEK_STATUS, (VEK_H, uint8_t* mac_address, uint32_t index), (handle, mac_address, index), G, P, NEED(mac_address != nullptr, 1)) \
    X(282, GetRarEntry, VekGetRarEntry, VEK_STATUS, (VEK_H, uint32_t index, uint8_t* mac_address, uint64_t* pool, uint8_t* valid), (handle, index, mac_address, pool, valid), G, P, NEED(mac_address != nullptr, 1)) \
    X(283, Reserved283, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(284, Reserved284, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(285, Reserved285, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(286, InitAdapterFunctions, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint32_t init_flags), (handle, init_flags), N, S, OK) \
    X(287, SetPhyDevice, VekSetPhyDevice, VEK_STATUS, (VEK_H, uint32_t mdio_device), (handle, mdio_device), G, S, OK) \
    X(288, SetPhyAddress, VekSetPhyAddress, VEK_STATUS, (VEK_H, uint32_t phy_address), (handle, phy_address), G, S, OK) \
    X(289, GetConfigurationByteMap, VekGetConfigurationByteMap, VEK_STATUS, (VEK_H, void* byte_map, uint32_t* size), (handle, byte_map, size), G, S, OK) \
    X(290, SetConfigurationByteMap, VekSetConfigurationByteMap, VEK_STATUS, (VEK_H, void* byte_map, uint32_t* size), (handle, byte_map, size), G, S, OK) \
    X(291, ForceAccessToFlashByRegisters, VekForceAccessToFlashByRegisters, VEK_STATUS, (VEK_H, uint32_t force), (handle, force), G, P, OK) \
    X(292, GetFifoSize, VekGetFifoSize, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(293, CalculateMaxPacketSize, VekGetMaxPacketSize, VEK_STATUS, (VEK_H, uint32_t* size), (handle, size), H, S, NEED(size != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(294, ReadFifo32, VekReadFifo32, VEK_STATUS, (VEK_H, uint32_t word, uint32_t* value), (handle, word, value), G, P, NEED(value != nullptr, 1)) \
    X(295, WriteFifo32, VekWriteFifo32, VEK_STATUS, (VEK_H, uint32_t word, uint32_t value), (handle, word, value), G, P, OK) \
    X(296, ReadSelectedFifo32, VekReadSelectedFifo32, VEK_STATUS, (VEK_H, uint32_t selector, uint32_t word, uint32_t* value), (handle, selector, word, value), G, P, NEED(value != nullptr, 1)) \
    X(297, GetFifoRange, VekGetFifoRange, VEK_STATUS, (VEK_H, uint32_t selector, uint32_t* start, uint32_t* end), (handle, selector, start, end), G, P, NEED(start != nullptr && end != nullptr, 1)) \
    X(298, GetMsiXCapabilities, VekGetMsiXCapabilities, VEK_STATUS, (VEK_H, uint32_t* interrupt_mask, uint64_t* table_bar_address, uint32_t* table_offset, uint32_t* capability_offset, BOOLEAN* present), (handle, interrupt_mask, table_bar_address, table_offset, capability_offset, present), H, P, OK) \
    X(299, GetPepNumber, VekGetPepNumber, VEK_STATUS, (VEK_H, uint8_t* pep_number), (handle, pep_number), G, P, NEED(pep_number != nullptr, 1)) \
    X(300, ReadPepNumber, VekReadPepNumber, VEK_STATUS, (VEK_H, uint8_t* pep_number), (handle, pep_number), G, P, NEED(pep_number != nullptr, 1)) \
    X(301, ConfigureVxlanUdpPort, VekConfigureVxlanUdpPort, VEK_STATUS, (VEK_H, uint16_t udp_port), (handle, udp_port), G, S, OK) \
    X(302, GetMsiCapabilities, VekGetMsiCapabilities, VEK_STATUS, (VEK_H, uint32_t* capability_offset, BOOLEAN* present), (handle, capability_offset, present), H, S, OK) \
    X(303, GetUltData, VekGetUltData, VEK_STATUS, (VEK_H, uint8_t* ult_record), (handle, ult_record), H, P, NEED(ult_record != nullptr, 1)) \
    X(304, InitializeOffloadCapabilities, VekInitializeOffloadCapabilities, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(305, SetOffloadMode, VekSetOffloadMode, VEK_STATUS, (VEK_H, uint32_t mode), (handle, mode), H, P, OK) \
    X(306, IsVlanIdEnabled, VekIsVlanIdEnabled, BOOLEAN, (VEK_H, uint32_t vlan_id), (handle, vlan_id), G, V(FALSE), OK) \
    X(307, SetupVlanFiltering, VekSetupVlanFiltering, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, P, OK) \
    X(308, SetHwMacAddressPacketClassification, VekSetHwMacAddressPacketClassification, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, P, OK) \
    X(309, SetHwDcbArbiterConfiguration, VekSetHwDcbArbiterConfiguration, VEK_STATUS, (VEK_H, BOOLEAN enable, void* configuration), (handle, enable, configuration), H, P, NEED(configuration != nullptr, 1)) \
    X(310, GetAdapterMsiXInterruptMask, VekGetAdapterMsiXInterruptMask, uint32_t, (VEK_H), (handle), G, Z, OK) \
    X(311, GetNumberOfRarEntries, VekGetNumberOfRarEntries, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(312, IsWirelockCapable, VEK_NO_WRAPPER, BOOLEAN, (VEK_H), (handle), N, V(FALSE), OK) \
    X(313, GetIpSecMaxSaCount, VekGetIpSecMaxSaCount, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(314, IsRscCapable, VEK_NO_WRAPPER, BOOLEAN, (VEK_H), (handle), N, V(FALSE), OK) \
    X(315, GetUsedSaCount, VekGetUsedSaCount, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(316, EnableVirtualDevices, VekEnableVirtualDevices, VEK_STATUS, (VEK_H, uint32_t vf_count, BOOLEAN enable), (handle, vf_count, enable), G, P, OK) \
    X(317, ScanForEnabledVirtualDevices, VekScanForEnabledVirtualDevices, VEK_STATUS, (VEK_H, VEK_DEVICE_LOCATION* locations, uint32_t* count), (handle, locations, count), G, P, NEED(count != nullptr, 1)) \
    X(318, SendPhysicalFunctionMail, VekSendPhysicalFunctionMail, VEK_STATUS, (VEK_H, void* message), (handle, message), G, P, OK) \
    X(319, RcvPhysicalFunctionMail, VekRcvPhysicalFunctionMail, VEK_STATUS, (VEK_H, void* message), (handle, message), G, P, OK) \
    X(320, GetAdapterFamily, VekGetAdapterFamily, uint32_t, (VEK_H), (handle), G, V(0xFFFFFFFFu), OK) \
    X(321, SetStoreBadPacket, VekSetStoreBadPacket, VEK_STATUS, (VEK_H, BOOLEAN store), (handle, store), G, V(0), OK) \
    X(322, GetVfDeviceCount, VekGetVfDeviceCount, VEK_STATUS, (VEK_H, uint32_t* count), (handle, count), G, Z, NEED(count != nullptr, 1)) \
    X(323, SetLineLoopback, VekSetLineLoopback, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(324, EnableEth2FilterRx, VekEnableEth2FilterRx, VEK_STATUS, (VEK_H, uint8_t filter_index, uint8_t queue, uint16_t ethertype, BOOLEAN enable), (handle, filter_index, queue, ethertype, enable), G, S, OK) \
    X(325, UpdatePacketContextInfo, VekUpdatePacketContextInfo, VEK_STATUS, (VEK_H, void* packet_context), (handle, packet_context), G, S, OK) \
    X(326, GetDescriptorCacheSize, VekGetDescriptorCacheSize, uint32_t, (VEK_H), (handle), G, V(0), OK) \
    X(327, GetDescriptorCacheRange, VekGetDescriptorCacheRange, VEK_STATUS, (VEK_H, uint32_t transmit, uint32_t* start, uint32_t* end), (handle, transmit, start, end), G, S, NEED(start != nullptr && end != nullptr, 1)) \
    X(328, ReadDescriptorCache32, VekReadDescriptorCache32, VEK_STATUS, (VEK_H, uint32_t word, uint32_t* value), (handle, word, value), G, Z, NEED(value != nullptr, 0)) \
    X(329, GetTransmitDescriptorCountOnQueue, VekGetTransmitDescriptorCountOnQueue, VEK_STATUS, (VEK_H, uint32_t queue, uint32_t* count), (handle, queue, count), G, Z, OK) \
    X(330, GetNoOfQuplexPoolsSupported, VekGetNoOfQuplexPoolsSupported, VEK_STATUS, (VEK_H, uint32_t* pool_count, uint32_t* queues_per_pool, uint8_t* flag), (handle, pool_count, queues_per_pool, flag), H, V(0), OK) \
    X(331, CheckValidTimeStamp, VekCheckValidTimeStamp, VEK_STATUS, (VEK_H), (handle), G, Z, OK) \
    X(332, SetPromiscuousMode, VekSetPromiscuousMode, VEK_STATUS, (VEK_H, uint32_t mode_flags), (handle, mode_flags), G, Z, OK) \
    X(333, SetMacAddress, VekSetMacAddress, VEK_STATUS, (VEK_H, uint32_t index, uint8_t* mac_address), (handle, index, mac_address), G, Z, OK) \
    X(334, StartInterruptThrottleTimer, VekStartInterruptThrottleTimer, VEK_STATUS, (VEK_H, uint32_t queue, uint32_t interval), (handle, queue, interval), G, S, OK) \
    X(335, GetNumOfSupportedVfs, VekGetNumOfSupportedVfs, uint32_t, (VEK_H), (handle), G, Z, OK) \
    X(336, GetRssHwSpecs, VekGetRssHwSpecs, VEK_STATUS, (VEK_H, uint32_t* key_size, uint32_t* table_size), (handle, key_size, table_size), G, S, OK) \
    X(337, SetupRss, VekSetupRss, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(338, GetQueueFromRDTable, VekGetQueueFromRDTable, uint32_t, (VEK_H, uint32_t index), (handle, index), G, V(0), OK) \
    X(339, CheckMacAdrForQueue, VekCheckMacAdrForQueue, BOOLEAN, (VEK_H, uint8_t* mac_address, uint32_t queue), (handle, mac_address, queue), G, V(FALSE), OK) \
    X(340, GetLinkMode, VekGetLinkMode, uint32_t, (VEK_H), (handle), H, V(0), OK) \
    X(341, SetLinkMode, VekSetLinkMode, VEK_STATUS, (VEK_H, uint32_t mode), (handle, mode), H, S, OK) \
    X(342, GetSupportedLinkMode, VekGetSupportedLinkMode, VEK_STATUS, (VEK_H, uint32_t* modes, uint32_t* count), (handle, modes, count), H, S, OK) \
    X(343, EnableRxFcoeFiltering, VekEnableRxFcoeFiltering, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(344, SetLegacyRxFcoeFiltering, VekSetLegacyRxFcoeFiltering, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(345, ReadMacAddressFromEeprom, VekReadMacAddressFromEeprom, VEK_STATUS, (VEK_H, uint32_t index, uint8_t* mac_address), (handle, index, mac_address), H, S, NEED(mac_address != nullptr, 1)) \
    X(346, WriteMacAddressToEeprom, VekWriteMacAddressToEeprom, VEK_STATUS, (VEK_H, uint32_t index, uint8_t* mac_address), (handle, index, mac_address), H, S, NEED(mac_address != nullptr, 1)) \
    X(347, ReadMacAddressByIndex, VekReadMacAddressByIndex, VEK_STATUS, (VEK_H, uint32_t address_type, uint8_t* mac_address, uint32_t port), (handle, address_type, mac_address, port), G, S, NEED(mac_address != nullptr, 1)) \
    X(348, WriteMacAddressByIndex, VekWriteMacAddressByIndex, VEK_STATUS, (VEK_H, uint32_t address_type, uint8_t* mac_address, uint32_t port), (handle, address_type, mac_address, port), G, S, NEED(mac_address != nullptr, 1)) \
    X(349, WriteIndexedMacRegister32, VekWriteIndexedMacRegister32, VEK_STATUS, (VEK_H, uint32_t reg, uint32_t value), (handle, reg, value), G, P, OK) \
    X(350, ReadIndexedMacRegister32, VekReadIndexedMacRegister32, VEK_STATUS, (VEK_H, uint32_t reg, uint32_t* value), (handle, reg, value), G, P, NEED(value != nullptr, 1)) \
    X(351, GetEepromVersion, VekGetEepromVersion, VEK_STATUS, (VEK_H, void* version), (handle, version), G, P, NEED(version != nullptr, 1)) \
    X(352, GetEepromVersionEx, VekGetEepromVersionEx, VEK_STATUS, (VEK_H, uint16_t* version_words, uint32_t kind, char* text), (handle, version_words, kind, text), G, P, NEED(text != nullptr, 1)) \
    X(353, Reserved353, VekReserved353, VEK_STATUS, (VEK_H, uint32_t first, uint32_t second, void* buffer), (handle, first, second, buffer), G, P, NEED(buffer != nullptr, 1)) \
    X(354, GetOtpVersion, VekGetOtpVersion, VEK_STATUS, (VEK_H, void* version), (handle, version), H, B(VEK_NOT_IMPLEMENTED, VEK_NOT_IMPLEMENTED), OK) \
    X(355, IsEepromWordPointer, VekIsEepromWordPointer, BOOLEAN, (VEK_H, uint32_t word), (handle, word), G, V(FALSE), OK) \
    X(356, TimesyncGetSystemTime, VekTimesyncGetSystemTime, VEK_STATUS, (VEK_H, uint64_t* time), (handle, time), G, P, OK) \
    X(357, TimesyncGetTxPacketTimestamp, VekTimesyncGetTxPacketTimestamp, VEK_STATUS, (VEK_H, uint64_t* timestamp), (handle, timestamp), G, P, OK) \
    X(358, TimesyncGetRxPacketTimestamp, VekTimesyncGetRxPacketTimestamp, VEK_STATUS, (VEK_H, uint64_t* timestamp), (handle, timestamp), G, P, OK) \
    X(359, TimesyncClearTxPacketTimestamp, VekTimesyncClearTxPacketTimestamp, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(360, TimesyncClearRxPacketTimestamp, VekTimesyncClearRxPacketTimestamp, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(361, TimesyncGetRxSequenceId, VekTimesyncGetRxSequenceId, VEK_STATUS, (VEK_H, uint16_t* sequence_id), (handle, sequence_id), G, P, OK) \
    X(362, TimesyncAdjustForClockRateError, VekTimesyncAdjustForClockRateError, VEK_STATUS, (VEK_H, uint32_t first, uint32_t second, uint32_t third, uint32_t fourth), (handle, first, second, third, fourth), G, P, OK) \
    X(363, UpdateTargetTimeClock, VekUpdateTargetTimeClock, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(364, TimesyncSetupSystemTimer, VekTimesyncSetupSystemTimer, VEK_STATUS, (VEK_H, uint32_t first, uint32_t second, uint32_t third), (handle, first, second, third), G, P, OK) \
    X(365, TimesyncWriteTimeAdjustment, VekTimesyncWriteTimeAdjustment, VEK_STATUS, (VEK_H, uint32_t adjustment, uint32_t direction), (handle, adjustment, direction), G, P, OK) \
    X(366, SetWakeUpFilters, VekSetWakeUpFilters, VEK_STATUS, (VEK_H, uint32_t filter_mask), (handle, filter_mask), G, S, OK) \
    X(367, ClearWakeUpStatus, VekClearWakeUpStatus, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(368, GetWakeUpStatus, VekGetWakeUpStatus, VEK_STATUS, (VEK_H, uint32_t* status), (handle, status), G, S, OK) \
    X(369, GetCtsSiaHeaderInfo, VekGetCtsSiaHeaderInfo, VEK_STATUS, (VEK_H, uint32_t selector, uint32_t* first, uint32_t* second, uint32_t* third, uint32_t* fourth, uint32_t* fifth), (handle, selector, first, second, third, fourth, fifth), G, S, OK) \
    X(370, EnableDoubleVlanTag, VekEnableDoubleVlanTag, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(371, UpdateSiaHeaderInfo, VekUpdateSiaHeaderInfo, VEK_STATUS, (VEK_H, uint32_t first, uint32_t second), (handle, first, second), G, S, OK) \
    X(372, IsPciCsrSupported, VekIsPciCsrSupported, BOOLEAN, (VEK_H), (handle), H, V(FALSE), OK) \
    X(373, SetEeeParameter, VekSetEeeParameter, VEK_STATUS, (VEK_H, uint32_t parameter, uint32_t value), (handle, parameter, value), G, S, OK) \
    X(374, GetEeeParameter, VekGetEeeParameter, VEK_STATUS, (VEK_H, uint32_t parameter, uint32_t* value), (handle, parameter, value), G, S, OK) \
    X(375, GetEeeStatus, VekGetEeeStatus, VEK_STATUS, (VEK_H, uint8_t* status), (handle, status), G, S, OK) \
    X(376, SetEeeParametersDefaults, VekSetEeeParametersDefaults, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(377, SetEeeSupport, VekSetEeeSupport, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(378, ConfigureK1, VekConfigureK1, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(379, ConfigureEcc, VekConfigureEcc, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(380, ConfigureJumboFrames, VekConfigureJumboFrames, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), G, S, OK) \
    X(381, CheckOverheating, VekCheckOverheating, VEK_STATUS, (VEK_H, uint8_t* state), (handle, state), G, S, NEED(state != nullptr, 1)) \
    X(382, ReloadPhyImage, VekReloadPhyImage, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(383, GetOverheatingMitigation, VekGetOverheatingMitigation, VEK_STATUS, (VEK_H, uint32_t* state), (handle, state), G, S, OK) \
    X(384, LoadFirmware, VekLoadFirmware, VEK_STATUS, (VEK_H, uint32_t* firmware, uint32_t word_count), (handle, firmware, word_count), H, S, NEED(firmware != nullptr, 1)) \
    X(385, GetFirmwareVersion, VekGetFirmwareVersion, VEK_STATUS, (VEK_H, char* text), (handle, text), H, S, NEED(text != nullptr, 1)) \
    X(386, GetFirmwareStatus, VekGetFirmwareStatus, VEK_STATUS, (VEK_H, uint32_t* status), (handle, status), H, S, NEED(status != nullptr, 1)) \
    X(387, GetFirmwareRecoveryMode, VekGetFirmwareRecoveryMode, VEK_STATUS, (VEK_H, uint32_t* mode), (handle, mode), H, S, NEED(mode != nullptr, 1)) \
    X(388, CheckIfPhyResetIsBlocked, VekCheckIfPhyResetIsBlocked, BOOLEAN, (VEK_H), (handle), G, V(FALSE), OK) \
    X(389, InitializeOtp, VekDetectOtp, VEK_STATUS, (VEK_H), (handle), H, P, OK) \
    X(390, IsOtpAvailable, VekIsOtpAvailable, VEK_STATUS, (VEK_H, BOOLEAN* available), (handle, available), H, P, NEED(available != nullptr, 1)) \
    X(391, GetOtpSize, VekGetOtpSize, VEK_STATUS, (VEK_H, uint32_t* size), (handle, size), H, P, NEED(size != nullptr, 1)) \
    X(392, ReadOtp, VekReadOtp, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits, uint32_t* lock_count), (handle, buffer, length, lock_bits, lock_count), H, P, OK) \
    X(393, WriteOtp, VekWriteOtp, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits, uint32_t* lock_count), (handle, buffer, length, lock_bits, lock_count), H, P, OK) \
    X(394, WriteOtpToShadowRam, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, void* records, uint32_t record_count), (handle, records, record_count), N, P, OK) \
    X(395, ReadOtp32, VekReadOtp32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t* value), (handle, offset, value), H, P, OK) \
    X(396, WriteOtp32, VekWriteOtp32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t value), (handle, offset, value), H, P, OK) \
    X(397, GetOtpLockBit, VekGetOtpLockBit, VEK_STATUS, (VEK_H, uint32_t index, uint8_t* value), (handle, index, value), H, P, OK) \
    X(398, SetOtpLockBit, VekSetOtpLockBit, VEK_STATUS, (VEK_H, uint32_t index, uint32_t value), (handle, index, value), H, P, OK) \
    X(399, GetOtpProtectionStatus, VekGetOtpProtectionStatus, VEK_STATUS, (VEK_H, uint8_t* status), (handle, status), H, P, OK) \
    X(400, GetAvailableOtpSize, VekGetAvailableOtpSize, VEK_STATUS, (VEK_H, uint32_t* size), (handle, size), H, P, OK) \
    X(401, ReadThermalData, VekReadThermalData, VEK_STATUS, (VEK_H, void* thermal), (handle, thermal), H, P, NEED(thermal != nullptr, 1)) \
    X(402, SetBypassMode, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint32_t setting, uint32_t value), (handle, setting, value), N, S, OK) \
    X(403, SetBypassWatchdogTimer, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint32_t timeout_index), (handle, timeout_index), N, S, OK) \
    X(404, EnableBypassWatchdogTimer, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, BOOLEAN enable), (handle, enable), N, S, OK) \
    X(405, GetBypassMode, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint32_t setting, uint32_t* value), (handle, setting, value), N, S, OK) \
    X(406, GetBypassWatchdogSettings, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H, uint8_t* enabled, uint32_t* timeout), (handle, enabled, timeout), N, S, OK) \
    X(407, ClearBypassLog, VEK_NO_WRAPPER, VEK_STATUS, (VEK_H), (handle), N, S, OK) \
    X(408, ReadAltRam32, VekReadAltRam32, VEK_STATUS, (VEK_H, uint32_t address, uint32_t* value), (handle, address, value), H, P, OK) \
    X(409, WriteAltRam32, VekWriteAltRam32, VEK_STATUS, (VEK_H, uint32_t address, uint32_t value), (handle, address, value), H, P, OK) \
    X(410, ReadAltRam, VekReadAltRam, VEK_STATUS, (VEK_H, uint32_t address, uint32_t count, uint8_t* data), (handle, address, count, data), H, P, OK) \
    X(411, WriteAltRam, VekWriteAltRam, VEK_STATUS, (VEK_H, uint32_t address, uint32_t count, uint8_t* data), (handle, address, count, data), H, P, OK) \
    X(412, GetAltRamSize, VekGetAltRamSize, VEK_STATUS, (VEK_H, uint32_t* size), (handle, size), G, P, NEED(size != nullptr, 1)) \
    X(413, AcquirePhyFlashOwnership, VekAcquirePhyFlashOwnership, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(414, ReleasePhyFlashOwnership, VekReleasePhyFlashOwnership, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(415, WritePhyFlash8, VekWritePhyFlash8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t value), (handle, offset, value), H, P, OK) \
    X(416, WritePhyFlash16, VekWritePhyFlash16, VEK_STATUS, (VEK_H, uint32_t offset, uint16_t value), (handle, offset, value), G, P, OK) \
    X(417, WritePhyFlash32, VekWritePhyFlash32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t value), (handle, offset, value), G, P, OK) \
    X(418, WritePhyFlashImage, VekWritePhyFlashImage, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t size, BOOLEAN erase_first, VEK_PROGRESS_CALLBACK progress), (handle, image, size, erase_first, progress), H, P, OK) \
    X(419, ReadPhyFlash8, VekReadPhyFlash8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t* value), (handle, offset, value), H, P, OK) \
    X(420, ReadPhyFlash16, VekReadPhyFlash16, VEK_STATUS, (VEK_H, uint32_t offset, uint16_t* value), (handle, offset, value), G, P, NEED(value != nullptr, 1)) \
    X(421, ReadPhyFlash32, VekReadPhyFlash32, VEK_STATUS, (VEK_H, uint32_t offset, uint32_t* value), (handle, offset, value), G, P, NEED(value != nullptr, 1)) \
    X(422, ReadPhyFlashImage, VekReadPhyFlashImage, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t size, VEK_PROGRESS_CALLBACK progress), (handle, buffer, size, progress), H, P, OK) \
    X(423, ErasePhyFlash, VekErasePhyFlash, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(424, DetectPhyFlash, VekDetectPhyFlash, VEK_STATUS, (VEK_H, VEK_PHY_FLASH_INFO* description), (handle, description), H, P, NEED(description != nullptr, 1)) \
    X(425, UploadFirmwareModule, VekUploadFirmwareModule, VEK_STATUS, (VEK_H, uint32_t selector, uint8_t* data, uint32_t size, VEK_PROGRESS_CALLBACK progress), (handle, selector, data, size, progress), G, P, NEED(data != nullptr && size != 0, 1)) \
    X(426, Reserved426, VekReserved426, VEK_STATUS, (VEK_H, uint32_t first, void* buffer, uint32_t size), (handle, first, buffer, size), G, P, NEED(buffer != nullptr && size != 0, 1)) \
    X(427, WritePhyEeprom8, VekWritePhyEeprom8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t value), (handle, offset, value), H, P, OK) \
    X(428, WritePhyEepromImage, VekWritePhyEepromImage, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t size, uint32_t reserved, VEK_PROGRESS_CALLBACK progress), (handle, image, size, reserved, progress), H, P, OK) \
    X(429, ReadPhyEeprom8, VekReadPhyEeprom8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t* value), (handle, offset, value), H, P, OK) \
    X(430, ReadPhyEepromImage, VekReadPhyEepromImage, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t size, VEK_PROGRESS_CALLBACK progress), (handle, buffer, size, progress), H, P, OK) \
    X(431, ErasePhyEeprom, VekErasePhyEeprom, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(432, DetectPhyEeprom, VekDetectPhyEeprom, VEK_STATUS, (VEK_H, VEK_PHY_EEPROM_INFO* description), (handle, description), H, P, NEED(description != nullptr, 1)) \
    X(433, IsAnvmSupported, VekIsAnvmSupported, BOOLEAN, (VEK_H), (handle), G, V(FALSE), OK) \
    X(434, ReadNvmImmediateFields, VekReadNvmImmediateFields, VEK_STATUS, (VEK_H, uint32_t selector, uint8_t* buffer, uint16_t buffer_size, uint16_t* size), (handle, selector, buffer, buffer_size, size), G, S, NEED(buffer != nullptr && size != nullptr, 1)) \
    X(435, WriteNvmImmediateFields, VekWriteNvmImmediateFields, VEK_STATUS, (VEK_H, uint8_t* data, uint16_t first, uint16_t second), (handle, data, first, second), G, S, NEED(data != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(436, WriteNvmFeatureConfig, VekWriteNvmFeatureConfig, VEK_STATUS, (VEK_H, uint8_t* data, uint16_t first, uint16_t second), (handle, data, first, second), G, S, NEED(data != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(437, ReadNvmFeatureConfig, VekReadNvmFeatureConfig, VEK_STATUS, (VEK_H, uint32_t selector, uint8_t* buffer, uint16_t buffer_size, uint16_t* size), (handle, selector, buffer, buffer_size, size), G, S, NEED(buffer != nullptr && size != nullptr, 1)) \
    X(438, SaveFactorySettings, VekSaveFactorySettings, VEK_STATUS, (VEK_H), (handle), G, S, OK) \
    X(439, IsPhyIdNvmSupported, VekIsPhyIdNvmSupported, BOOLEAN, (VEK_H), (handle), H, V(FALSE), OK) \
    X(440, WritePhyIdNvm8, VekWritePhyIdNvm8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t value), (handle, offset, value), H, S, OK) \
    X(441, ReadPhyIdNvm8, VekReadPhyIdNvm8, VEK_STATUS, (VEK_H, uint32_t offset, uint8_t* value), (handle, offset, value), H, S, OK) \
    X(442, WritePhyIdNvmImage, VekWritePhyIdNvmImage, VEK_STATUS, (VEK_H, uint8_t* image, uint32_t size, VEK_PROGRESS_CALLBACK progress), (handle, image, size, progress), H, S, OK) \
    X(443, ReadPhyIdNvmImage, VekReadPhyIdNvmImage, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t size, VEK_PROGRESS_CALLBACK progress), (handle, buffer, size, progress), H, S, OK) \
    X(444, GetFecCapabilities, VekGetFecCapabilities, VEK_STATUS, (VEK_H, uint32_t* capabilities), (handle, capabilities), G, S, NEED(capabilities != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(445, GetFecMode, VekGetFecMode, VEK_STATUS, (VEK_H, uint32_t* mode), (handle, mode), G, S, NEED(mode != nullptr, VEK_INVALID_ADAPTER_HANDLE)) \
    X(446, SetFecMode, VekSetFecMode, VEK_STATUS, (VEK_H, uint32_t mode), (handle, mode), G, S, OK) \
    X(447, AcquirePhyInterfaceOwnership, VekAcquirePhyInterfaceOwnership, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(448, ReleasePhyInterfaceOwnership, VekReleasePhyInterfaceOwnership, VEK_STATUS, (VEK_H), (handle), H, S, OK) \
    X(449, BaseDriverGetDriverFeatures, VekBaseDriverGetDriverFeatures, VEK_STATUS, (VEK_H, uint32_t* features, uint32_t* second), (handle, features, second), G, S, NEED(features != nullptr && second != nullptr, 1)) \
    X(450, WriteRPXPackage, VekWriteRPXPackage, VEK_STATUS, (VEK_H, uint8_t* package, uint32_t size), (handle, package, size), G, P, NEED(package != nullptr, 1)) \
    X(451, ReadRPXPackageSelected, VekReadRPXPackageSelected, VEK_STATUS, (VEK_H, uint8_t* buffer, uint32_t size), (handle, buffer, size), G, P, NEED(buffer != nullptr, 1)) \
    X(452, GetRPXPackageInfo, VekGetRPXPackageInfo, VEK_STATUS, (VEK_H, void* information), (handle, information), G, P, OK) \
    X(453, GetRPXPackageInfoFromBuffer, VekGetRPXPackageInfoFromBuffer, VEK_STATUS, (VEK_H, uint8_t* package, uint32_t size, void* information), (handle, package, size, information), G, P, NEED(package != nullptr, 1)) \
    X(454, TestRPXPackage, VekTestRPXPackage, VEK_STATUS, (VEK_H, uint8_t* package, uint32_t size), (handle, package, size), G, P, NEED(package != nullptr && size != 0, 1)) \
    X(455, ActivateNewFirmware, VekActivateNewFirmware, VEK_STATUS, (VEK_H), (handle), G, P, OK) \
    X(456, IsPendingUpdate, VekIsPendingUpdate, VEK_STATUS, (VEK_H, uint32_t* flags), (handle, flags), G, P, OK)
// clang-format on

// The rule and check columns, taken apart by the expansions.
#define VEK_RULE_BAD_S VEK_INVALID_ADAPTER_HANDLE
// The empty-slot half of rule S. Rules S, P and Z share this answer and differ only in what a bad
// handle gets, so a caller of any of those wrappers can test for one code to learn that the family
// has no such operation. For StopAdapter (slot 71, rule S) a bad handle gives
// VEK_INVALID_ADAPTER_HANDLE and an empty slot gives VEK_NOT_IMPLEMENTED, so the two failures stay
// distinguishable.
#define VEK_RULE_EMPTY_S VEK_NOT_IMPLEMENTED
// Rule P reports a bad handle as a bad parameter, which the rule list above gives as 1. Many NEED
// checks answer 1 as well, so on a row such as GetPhyId (slot 100, P with NEED(phy_id != nullptr,
// 1)) a bad handle and a null output pointer look the same to the caller. On an S row with the
// same kind of check, such as ReadAdapterMacAddress (slot 160), they differ. Moving a row between
// S and P therefore changes what callers of its wrapper can tell apart.
#define VEK_RULE_BAD_P VEK_INVALID_PARAMETER
// Equal to the S version but still required: the name is assembled from the rule letter, so each
// letter needs both a BAD and an EMPTY definition, even where two letters agree. WriteFifo32 (slot
// 295, rule P) gets its empty-slot answer through this line.
#define VEK_RULE_EMPTY_P VEK_NOT_IMPLEMENTED
// A plain literal rather than a status name, because rule Z serves rows with different result
// types: SetRxDescriptorType (slot 145) returns a VEK_STATUS, GetNumOfSupportedVfs (slot 335) a
// uint32_t. On ReadDescriptorCache32 (slot 328) the argument check also answers 0, so there a bad
// handle and a null value pointer give the same result.
#define VEK_RULE_BAD_Z 0
// Under Z the empty slot still answers the status code, also on rows whose result is a number.
// GetAdapterMsiXInterruptMask (slot 310, uint32_t) thus gives 0 for a bad handle but 0xC86A0003
// for an empty slot. This is the difference from V(0), which gives 0 in both cases; replacing one
// rule by the other changes what a caller sees when the family lacks the operation.
#define VEK_RULE_EMPTY_Z VEK_NOT_IMPLEMENTED
// V takes its value from the row, so the answer can suit the result type: nullptr for
// GetRegisterSetAddress (slot 88, void*), FALSE for HasLinkChanged (slot 157, BOOLEAN),
// 0xFFFFFFFFu for GetPhyAddress (slot 99, uint32_t). The value is substituted without parentheses.
// The table passes single tokens, for which this makes no difference; an expression with operators
// would need its own parentheses to survive next to another operator. A V written without its
// argument list is not replaced at all, since this macro takes a parameter.
#define VEK_RULE_BAD_V(x) x
// The same value as the bad-handle half, so a caller cannot tell a bad handle from a missing
// operation. GetMediaType (slot 254) answers 0xFFFF for both. IsFlashModuleSupported (slot 192)
// goes further: its argument check also answers FALSE, so a bad handle, an id that names no module
// and an empty slot all read as "not supported". A row whose callers must separate the cases needs
// B, or one of the status rules.
#define VEK_RULE_EMPTY_V(x) x
// Takes both values and keeps the first, because the whole column text, pair included, is handed
// to the BAD and the EMPTY macro alike; each must accept the same argument list. GetTxQueueCount
// (slot 269) carries B(0, 1), so a bad handle reports 0 queues.
#define VEK_RULE_BAD_B(bad, empty) bad
// Keeps the second value of the pair. With B(0, 1) on GetTxQueueCount (slot 269), an adapter whose
// family leaves the slot empty reports one queue, while a bad handle reports none; a loop over the
// queue count thus runs once in the first case and not at all in the second. The order inside B
// matters and the compiler cannot check it: B(1, 0) would compile just as well and swap the two
// answers.
#define VEK_RULE_EMPTY_B(bad, empty) empty
// Pastes the rule's first token onto the prefix and lets the preprocessor scan the result again. A
// bare letter becomes an object-like macro: S gives VEK_RULE_BAD_S, then
// VEK_INVALID_ADAPTER_HANDLE. For a rule with arguments only the letter is joined and the
// parentheses follow: B(0, 1) gives VEK_RULE_BAD_B(0, 1), then 0. The comma in B(0, 1) does not
// split the argument, because it lies inside parentheses. This lets one expansion treat plain
// rules and rules with values in the same way.
#define VEK_RULE_BAD(rule) VEK_RULE_BAD_##rule
// The counterpart for an empty slot; both macros are given the same column, so P yields
// VEK_INVALID_PARAMETER from one and VEK_NOT_IMPLEMENTED from the other. A new rule letter needs
// both halves defined, or the pasted name stays in the code as an unknown identifier. The letters
// S, P, Z, V and B must not be macros themselves where the table is expanded: an argument handed
// on from one macro to another is expanded first, so a macro named S would replace the letter
// before it could be pasted here.
#define VEK_RULE_EMPTY(rule) VEK_RULE_EMPTY_##rule

// Lets rows without an argument check go through the same expansion as rows with one. The
// condition is the constant true, so a test built from it always passes and the failure answer
// below is not reached, with no separate form of wrapper needed for such rows.
#define VEK_CHECK_COND_OK true
// Not returned in practice, since the OK condition is always true, but a wrapper that names the
// failure answer must still compile. The literal 0 fits the various result types: it converts to
// the integer results and is also a null pointer constant, which matters for the void* rows with
// OK, such as GetCurrentTxHwBuffer (slot 261). Another number, such as 1, would not convert to a
// pointer there.
#define VEK_CHECK_FAIL_OK 0
// The parentheses matter because many conditions contain && or ==. Negating SendAdminQCmd's check
// (slot 79) without them would apply the ! to descriptor alone and not to the whole test. The
// condition uses the row's own parameter names, so it is only valid inside a function declared
// with that row's parameter list. In the receive rows, (buffer == nullptr) == (buffer_size == 0)
// demands that both are given or neither: null with size 0 passes, null with size 64 fails, and so
// does a real buffer with size 0.
#define VEK_CHECK_COND_NEED(condition, answer) (condition)
// The answer must suit the row's result type, so the BOOLEAN module queries (slots 192 and 193)
// use FALSE where most status rows use 1. Some status rows answer VEK_INVALID_ADAPTER_HANDLE
// instead, for example GetLinkCapabilities (slot 156); with rule S, a null capabilities pointer is
// then reported exactly like a bad handle. The answer is independent of the rule column, so
// changing a row's rule leaves its check answer as it was.
#define VEK_CHECK_FAIL_NEED(condition, answer) answer
// Works like the rule macros: NEED(size != nullptr, 1) becomes VEK_CHECK_COND_NEED(size !=
// nullptr, 1), then (size != nullptr), while OK becomes true. Macros inside the condition are
// expanded too: for GetFlashModuleSize (slot 195), VEK_FLASH_MODULE_ID_OK(module) lets 34 and 36
// pass and stops 35. As the check comes before the slot, id 35 answers 1 even when the family left
// the slot empty. A comma in a condition must lie inside parentheses, or it would be taken as the
// start of the answer.
#define VEK_CHECK_COND(check) VEK_CHECK_COND_##check
// Picks the answer from the same column whose condition VEK_CHECK_COND tests, so the two cannot
// drift apart: NEED(value != nullptr, 0) on ReadDescriptorCache32 (slot 328) gives 0 here. OK and
// NEED must not be macros where the table is expanded, for the same reason as the rule letters.
// This pair does not fit the Need column of the private table below: NEED(message) there has one
// argument, while the NEED macros here take two, so passing it in would not compile. An expansion
// of the private table has to take that column apart with macros of its own.
#define VEK_CHECK_FAIL(check) VEK_CHECK_FAIL_##check

// The 29 private slots of an adapter (VEK_PRIVATE_ADAPTER_FUNCTIONS): queue
// control, virtual-function operations and a few NVM operations.
//
// X(slot, Operation, Wrapper, (parameters), (arguments), Kind, Need)
//
//   Kind   A  the first argument is an adapter handle, checked: a bad one
//             answers 0xC86A2001; the adapter's own table
//          F  the first argument is a VF handle, checked for NULL only
//             (0xC86A2001); the table of the parent adapter it names
//          H  the wrapper is written by hand (its signature differs from
//             the slot's, or it adds behaviour)
//   Need   OK, or a pointer the wrapper requires: NULL answers 0xC86A2001
//          before the table is read.
//
// Every slot answers a VEK_STATUS; an empty slot answers 0xC86A0003.
#define VEK_VF_H VEK_VF_HANDLE* vf_handle

// clang-format off
#define VEK_PRIVATE_SLOT_TABLE(X) \
    X(0, EnableQueue, VekEnableQueue, (VEK_H, uint32_t queue, uint32_t transmit), (handle, queue, transmit), A, OK) \
    X(1, DisableQueue, VekDisableQueue, (VEK_H, uint32_t queue, uint32_t transmit), (handle, queue, transmit), A, OK) \
    X(2, VfInitializeAdapter, VekVfInitializeAdapter, (VEK_ADAPTER_HANDLE parent, uint32_t vf_number, VEK_VF_HANDLE** vf_handle_out, uint32_t flags), (parent, vf_number, vf_handle_out, flags), H, OK) \
    X(3, VfReleaseAdapter, VekVfReleaseAdapter, (VEK_VF_H), (vf_handle), F, OK) \
    X(4, VfInitializeAdminQ, VekVfInitializeAdminQ, (VEK_VF_H, uint32_t queue_length), (vf_handle, queue_length), F, OK) \
    X(5, VfShutdownAdminQ, VekVfShutdownAdminQ, (VEK_VF_H), (vf_handle), F, OK) \
    X(6, VfSendAdminQCmd, VekVfSendAdminQCmd, (VEK_VF_H, uint32_t first, uint32_t second, uint32_t third, uint32_t fourth, uint8_t fifth), (vf_handle, first, second, third, fourth, fifth), F, OK) \
    X(7, VfClearSendAdminQ, VekVfClearSendAdminQ, (VEK_VF_H), (vf_handle), F, OK) \
    X(8, VfSendMessageToPf, VekVfSendMessageToPf, (VEK_VF_H, void* message, uint16_t length), (vf_handle, message, length), F, NEED(message)) \
    X(9, VfReceiveMessageFromVf, VekVfReceiveMessageFromVf, (VEK_H, void* buffer, uint16_t* length), (handle, buffer, length), A, NEED(buffer)) \
    X(10, VfSendMessageToVf, VekVfSendMessageToVf, (VEK_H, uint32_t vf_number, void* message, uint16_t length), (handle, vf_number, message, length), A, NEED(message)) \
    X(11, VfReceiveMessageFromPf, VekVfReceiveMessageFromPf, (VEK_VF_H, void* buffer, uint16_t* length), (vf_handle, buffer, length), F, NEED(buffer)) \
    X(12, VfGetCurrentTxQueue, VekVfGetCurrentTxQueue, (VEK_VF_H, uint32_t* queue), (vf_handle, queue), F, OK) \
    X(13, VfGetCurrentRxQueue, VekVfGetCurrentRxQueue, (VEK_VF_H, uint32_t* queue), (vf_handle, queue), F, OK) \
    X(14, VfReceiveAdminQCmd, VekVfReceiveAdminQCmd, (VEK_VF_H, uint32_t first, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth), (vf_handle, first, second, third, fourth, fifth), F, OK) \
    X(15, VfReset, VekVfReset, (VEK_VF_H), (vf_handle), F, OK) \
    X(16, VfEnableQueue, VekVfEnableQueue, (VEK_VF_H, uint32_t queue, uint32_t transmit), (vf_handle, queue, transmit), F, OK) \
    X(17, VfDisableQueue, VekVfDisableQueue, (VEK_VF_H, uint32_t queue, uint32_t transmit), (vf_handle, queue, transmit), F, OK) \
    X(18, VfAllocateTransmitResources, VekVfAllocateTransmitResources, (VEK_VF_H, uint32_t descriptor_count, uint32_t buffer_size), (vf_handle, descriptor_count, buffer_size), F, OK) \
    X(19, VfAllocateTransmitResourcesPerQueue, VekVfAllocateTransmitResourcesPerQueue, (VEK_VF_H, uint32_t queue, uint32_t descriptor_count, uint32_t buffer_size), (vf_handle, queue, descriptor_count, buffer_size), F, OK) \
    X(20, VfAllocateReceiveResources, VekVfAllocateReceiveResources, (VEK_VF_H, uint32_t descriptor_count, uint32_t buffer_size), (vf_handle, descriptor_count, buffer_size), F, OK) \
    X(21, VfAllocateReceiveResourcesPerQueue, VekVfAllocateReceiveResourcesPerQueue, (VEK_VF_H, uint32_t queue, uint32_t descriptor_count, uint32_t buffer_size), (vf_handle, queue, descriptor_count, buffer_size), F, OK) \
    X(22, VfFreeTransmitResources, VekVfFreeTransmitResources, (VEK_VF_H), (vf_handle), F, OK) \
    X(23, VfFreeTransmitResourcesPerQueue, VekVfFreeTransmitResourcesPerQueue, (VEK_VF_H, uint32_t queue), (vf_handle, queue), F, OK) \
    X(24, VfFreeReceiveResources, VekVfFreeReceiveResources, (VEK_VF_H), (vf_handle), F, OK) \
    X(25, VfFreeReceiveResourcesPerQueue, VekVfFreeReceiveResourcesPerQueue, (VEK_VF_H, uint32_t queue), (vf_handle, queue), F, OK) \
    X(26, GetOriginalETrackIdOffset, VekGetOriginalETrackIdOffset, (uint32_t* offset), (offset), H, OK) \
    X(27, PreserveFeatureConfig, VekPreserveFeatureConfig, (VEK_H, uint16_t* image, uint32_t image_words), (handle, image, image_words), H, OK) \
    X(28, WriteAquantiaPhyFlashPage, VekWriteAquantiaPhyFlashPage, (VEK_H, uint8_t* image, uint32_t length, uint32_t position), (handle, image, length, position), H, OK)
// clang-format on
