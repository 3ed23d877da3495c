/*
 * Defines ResultCode as a signed 32-bit integer, the sign tests on it and the named codes of
 * facilities 0 and 1. Every constant is written as its unsigned bit pattern and cast, so a pattern
 * with bit 31 set becomes a negative value and Failed() holds for it. The same 84 codes, in the
 * same ascending order, make up the text table in result_text.cc. win32_mapping.cc and the
 * exception catch-all return these constants as their results.
 */
#pragma once
// The result code every operation returns: 0 and positive values mean success (1 is the
// success value of a negative answer), negative values are failures. The facility field
// (bits 16-30) tells whose code it is: 0 the framework, 1 conditions of the operating system
// the framework names, 7 Win32 errors without a framework code (0x80070000 | error), 0x2022
// the disk-encryption layers.

#include <cstdint>

namespace ulo {

using ResultCode = std::int32_t;

// The sign bit alone decides: kFalse (1) succeeds, while kOutOfMemory, 0x80000041, is -2147483583
// as an int32 and fails.
constexpr bool Succeeded(ResultCode code) noexcept { return code >= 0; }
// The exact complement of Succeeded for every int32, so either test may be used and no code passes
// or fails both.
constexpr bool Failed(ResultCode code) noexcept { return code < 0; }

namespace result {

// The codes the framework itself produces and has texts for.
inline constexpr ResultCode kNoError = static_cast<ResultCode>(0x00000000u);
// Succeeded(kFalse) is true, so a caller that must tell this answer from kNoError compares the
// value itself rather than testing the sign.
inline constexpr ResultCode kFalse = static_cast<ResultCode>(0x00000001u);
// From here through kDateTimeSyntaxError the facility bits are 0: for 0x80000001, (0x80000001 >>
// 16) & 0x7FFF is 0, and only the low 16 bits tell the codes apart.
inline constexpr ResultCode kInterfaceNotSupported = static_cast<ResultCode>(0x80000001u);
inline constexpr ResultCode kUnexpected = static_cast<ResultCode>(0x80000040u);
// Given by the catch-all for std::bad_alloc, and by the Win32 mapping for error 8.
inline constexpr ResultCode kOutOfMemory = static_cast<ResultCode>(0x80000041u);
inline constexpr ResultCode kNotSupported = static_cast<ResultCode>(0x80000042u);
inline constexpr ResultCode kNotImplemented = static_cast<ResultCode>(0x80000043u);
inline constexpr ResultCode kBufferTooSmall = static_cast<ResultCode>(0x80000044u);
inline constexpr ResultCode kAccessDenied = static_cast<ResultCode>(0x80000045u);
inline constexpr ResultCode kInvalidArgument = static_cast<ResultCode>(0x80000046u);
inline constexpr ResultCode kBadCast = static_cast<ResultCode>(0x80000047u);
inline constexpr ResultCode kNotMatched = static_cast<ResultCode>(0x8000004Au);
inline constexpr ResultCode kUnspecifiedError = static_cast<ResultCode>(0x8000004Bu);
inline constexpr ResultCode kNotFound = static_cast<ResultCode>(0x8000004Cu);
inline constexpr ResultCode kFound = static_cast<ResultCode>(0x8000004Du);
inline constexpr ResultCode kLocked = static_cast<ResultCode>(0x8000004Fu);
inline constexpr ResultCode kNotLocked = static_cast<ResultCode>(0x80000050u);
inline constexpr ResultCode kOperationCancelled = static_cast<ResultCode>(0x80000051u);
inline constexpr ResultCode kMethodNotFound = static_cast<ResultCode>(0x80000057u);
inline constexpr ResultCode kStackIsEmpty = static_cast<ResultCode>(0x80000058u);
inline constexpr ResultCode kMediaError = static_cast<ResultCode>(0x80000059u);
inline constexpr ResultCode kInvalidSignature = static_cast<ResultCode>(0x8000005Au);
inline constexpr ResultCode kInvalidVersion = static_cast<ResultCode>(0x8000005Bu);
inline constexpr ResultCode kInvalidSize = static_cast<ResultCode>(0x8000005Cu);
inline constexpr ResultCode kInvalidType = static_cast<ResultCode>(0x8000005Du);
inline constexpr ResultCode kOutOfRange = static_cast<ResultCode>(0x8000005Eu);
inline constexpr ResultCode kOutOfSpace = static_cast<ResultCode>(0x80000062u);
inline constexpr ResultCode kNotReady = static_cast<ResultCode>(0x80000063u);
inline constexpr ResultCode kLessThan = static_cast<ResultCode>(0x80000064u);
inline constexpr ResultCode kMoreThan = static_cast<ResultCode>(0x80000065u);
inline constexpr ResultCode kProhibited = static_cast<ResultCode>(0x80000066u);
inline constexpr ResultCode kAlreadyDone = static_cast<ResultCode>(0x80000067u);
inline constexpr ResultCode kNeedReboot = static_cast<ResultCode>(0x80000068u);
inline constexpr ResultCode kBasesCorrupted = static_cast<ResultCode>(0x80000069u);
inline constexpr ResultCode kInvalidState = static_cast<ResultCode>(0x8000006Au);
inline constexpr ResultCode kNotInitialized = static_cast<ResultCode>(0x8000006Bu);
inline constexpr ResultCode kInsufficientResources = static_cast<ResultCode>(0x8000006Cu);
inline constexpr ResultCode kInvalidResult = static_cast<ResultCode>(0x80000071u);
// Given by the catch-all for a thrown value that derives from none of the exception types it
// checks.
inline constexpr ResultCode kUnknownException = static_cast<ResultCode>(0x80000072u);
inline constexpr ResultCode kMetaInformationNotFound = static_cast<ResultCode>(0x80000076u);
inline constexpr ResultCode kNumericalTypeOverflow = static_cast<ResultCode>(0x80000077u);
inline constexpr ResultCode kFileIsTooBig = static_cast<ResultCode>(0x80000078u);
// Despite the word Ok in its name, bit 31 is set, so Failed(kTraceLevelOk) is true, as it is for
// every constant after kFalse.
inline constexpr ResultCode kTraceLevelOk = static_cast<ResultCode>(0x80000079u);
inline constexpr ResultCode kTraceLevelProhibited = static_cast<ResultCode>(0x8000007Au);
// Something is there (a record, a deployment) but the metadata that describes it cannot be
// read: never to be taken for kNotFound, which says that nothing is there.
inline constexpr ResultCode kMetadataUnreadable = static_cast<ResultCode>(0x8000007Bu);
// The numbering has gaps: 0x8000007C to 0x800000FF have no constant here, and GetResultCodeText
// gives "Unknown result code" for such a value.
inline constexpr ResultCode kClassNotFound = static_cast<ResultCode>(0x80000100u);
inline constexpr ResultCode kSettingsAreRequired = static_cast<ResultCode>(0x80000101u);
inline constexpr ResultCode kUnexpectedSettings = static_cast<ResultCode>(0x80000102u);
inline constexpr ResultCode kWrongSettingsType = static_cast<ResultCode>(0x80000103u);
inline constexpr ResultCode kWrongSettingsRevision = static_cast<ResultCode>(0x80000104u);
inline constexpr ResultCode kSettingsNotFound = static_cast<ResultCode>(0x80000105u);
inline constexpr ResultCode kObjectIsUntrusted = static_cast<ResultCode>(0x80000106u);
// Returned by the catch-all when std::current_exception() is empty, that is when it is called
// outside a catch handler.
inline constexpr ResultCode kNoCurrentException = static_cast<ResultCode>(0x80000150u);
// Returned for a ulo::Exception that is not a ResultCodeException, and for a std::exception of
// none of the four standard types the catch-all picks out.
inline constexpr ResultCode kExceptionHasNoResultCode = static_cast<ResultCode>(0x80000151u);
// Replaces a code of 0 or above carried by an exception, so a thrown exception can never yield
// success: one carrying kFalse (1) yields this value.
inline constexpr ResultCode kExceptionWithSuccessfulResultCode = static_cast<ResultCode>(0x80000152u);
inline constexpr ResultCode kPropertyNotFound = static_cast<ResultCode>(0x80000180u);
inline constexpr ResultCode kOperationTimeout = static_cast<ResultCode>(0x80000221u);
inline constexpr ResultCode kInvalidSymbol = static_cast<ResultCode>(0x80000300u);
inline constexpr ResultCode kNonDecSymbol = static_cast<ResultCode>(0x80000301u);
inline constexpr ResultCode kNonHexSymbol = static_cast<ResultCode>(0x80000302u);
inline constexpr ResultCode kNonBase64Symbol = static_cast<ResultCode>(0x80000303u);
inline constexpr ResultCode kSyntaxError = static_cast<ResultCode>(0x80000310u);
inline constexpr ResultCode kGuidSyntaxError = static_cast<ResultCode>(0x80000311u);
inline constexpr ResultCode kOidSyntaxError = static_cast<ResultCode>(0x80000312u);
inline constexpr ResultCode kDateTimeSyntaxError = static_cast<ResultCode>(0x80000313u);
// Facility 1 starts here: (0x80010100 >> 16) & 0x7FFF is 1. ResultFromHresult returns this for
// every failing HRESULT it cannot map to a Win32 error.
inline constexpr ResultCode kUnspecifiedPlatformError = static_cast<ResultCode>(0x80010100u);
inline constexpr ResultCode kInvalidHandle = static_cast<ResultCode>(0x80010101u);
inline constexpr ResultCode kFileNotFound = static_cast<ResultCode>(0x80010102u);
inline constexpr ResultCode kPathNotFound = static_cast<ResultCode>(0x80010103u);
inline constexpr ResultCode kSharingViolation = static_cast<ResultCode>(0x80010104u);
inline constexpr ResultCode kAlreadyExists = static_cast<ResultCode>(0x80010105u);
// Returned by Handle::Wait when the wait reports WAIT_ABANDONED.
inline constexpr ResultCode kWaitAbandoned = static_cast<ResultCode>(0x80010106u);
inline constexpr ResultCode kSymbolNotFound = static_cast<ResultCode>(0x80010107u);
inline constexpr ResultCode kSxsIsIncorrect = static_cast<ResultCode>(0x80010108u);
inline constexpr ResultCode kInvalidPathName = static_cast<ResultCode>(0x80010109u);
// Win32 error 1347 maps here; its text in result_text.cc is the longer "Cannot open an anonymous
// level security token".
inline constexpr ResultCode kAnonymousLevelToken = static_cast<ResultCode>(0x80010110u);
inline constexpr ResultCode kPasswordIsInvalid = static_cast<ResultCode>(0x80010111u);
inline constexpr ResultCode kModuleNotFound = static_cast<ResultCode>(0x80010112u);
inline constexpr ResultCode kSystemImageBadSignature = static_cast<ResultCode>(0x80010113u);
inline constexpr ResultCode kCloudFileRequestAborted = static_cast<ResultCode>(0x80010114u);
inline constexpr ResultCode kMemoryMappingFailed = static_cast<ResultCode>(0x80010115u);
inline constexpr ResultCode kNetworkError = static_cast<ResultCode>(0x80010116u);
inline constexpr ResultCode kSystemImageBadFormat = static_cast<ResultCode>(0x80010117u);
// Highest code of facility 1. A facility-1 value above it, such as 0x80010200, passes the facility
// check of GetResultCodeText and then misses the table.
inline constexpr ResultCode kSystemShutdownInProgress = static_cast<ResultCode>(0x80010118u);

}  // namespace result
}  // namespace ulo
