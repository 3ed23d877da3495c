#pragma once
// Where a file's clusters lie, the volume's allocation bitmap and cluster moves: the
// file-system controls of ioctl.h, as the simulated FAT volumes answer them.
//
// Cluster numbers: an LCN counts clusters from the start of the volume's cluster area
// (LCN 0 is the first data cluster); a VCN counts clusters from the start of a file. The
// volume's cluster area begins FileAreaOffset sectors after the volume's first sector, so
//   disk offset = volume offset + FileAreaOffset x bytes per sector + LCN x cluster size.
//
// FSCTL_GET_RETRIEVAL_POINTER_BASE (volume handle): output RETRIEVAL_POINTER_BASE, 8 bytes:
//   FileAreaOffset i64 (sectors).
// FSCTL_GET_RETRIEVAL_POINTERS (file handle): input STARTING_VCN_INPUT_BUFFER, 8 bytes:
//   StartingVcn i64. Output RETRIEVAL_POINTERS_BUFFER: ExtentCount u32 @0, StartingVcn i64 @8
//   (the start of the run that holds the requested VCN), then ExtentCount pairs of
//   NextVcn i64, Lcn i64 from @16. At least 32 bytes (ERROR_INSUFFICIENT_BUFFER otherwise);
//   when more runs follow than fit, ERROR_MORE_DATA with the runs that fit. A VCN at or past
//   the file's clusters (an empty file included): ERROR_HANDLE_EOF.
// FSCTL_GET_VOLUME_BITMAP (volume handle): input STARTING_LCN_INPUT_BUFFER, 8 bytes:
//   StartingLcn i64 (rounded down to a multiple of 8). Output VOLUME_BITMAP_BUFFER:
//   StartingLcn i64 @0, BitmapSize i64 @8 (clusters from StartingLcn to the volume's end),
//   bitmap bytes from @16, bit i of byte i/8 = cluster StartingLcn + i, set = in use.
//   Output under 17 bytes: ERROR_INSUFFICIENT_BUFFER; a StartingLcn past the volume:
//   ERROR_INVALID_PARAMETER; a bitmap that does not fit: ERROR_MORE_DATA with what fits.
// FSCTL_MOVE_FILE (volume handle): input MOVE_FILE_DATA, 32 bytes: FileHandle @0 (the
//   handle value in the first pointer-sized bytes, zero-extended), StartingVcn i64 @8,
//   StartingLcn i64 @16, ClusterCount u32 @24. The clusters move to StartingLcn ..
//   StartingLcn + ClusterCount - 1, which must all be free (else ERROR_ACCESS_DENIED, nothing
//   changes); a range outside the file or the volume: ERROR_INVALID_PARAMETER; a handle of
//   another volume or no file: ERROR_INVALID_PARAMETER / ERROR_INVALID_HANDLE.

#include "platform/ioctl.h"
