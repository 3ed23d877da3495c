/*
 * Writes a folder of placeholder pre-boot files and a crypto-module folder beside it, all from
 * deterministic bytes. MakePbaComponents first builds every binary in memory: the four EFI loaders
 * are PE images made by pe_stub, and the BIOS and crypto files are Patterned bytes with fixed
 * sizes and seeds. It then writes those binaries, followed by product.txt, deploy.jsn and
 * pba/pba.jsn. Write creates each missing parent folder, so the order of the files does not
 * matter. The first failed write stops the run and leaves any files already written in place. The
 * exported MBR and loader builders return the same bytes on every call, so callers can compare
 * against what was written.
 */
#include "tools/machine_maker/pba_components.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "tools/pe_stub/pe_image.h"

namespace tools::machine_maker {
namespace {

// What deploy.jsn lists: the settings file for every platform, the loaders of each
// platform, the second crypto module, and an optional file that is not there.
constexpr const char* kDeployJson = R"({
	"create_directories":	["pba", "efi", "efi\\boot", "bios", "crypto"],
	"copy":	[{
			"platform":	"All",
			"source":	"preboot",
			"src_dir":	"pba",
			"dst_dir":	"pba",
			"optional":	false,
			"files":	["pba.jsn"]
		}, {
			"platform":	"Efi64",
			"source":	"preboot",
			"src_dir":	"efi64",
			"dst_dir":	"efi\\boot",
			"optional":	false,
			"files":	["fde_ld0.efi", "fde_ld.efi"]
		}, {
			"platform":	"LegacyBios",
			"source":	"preboot",
			"src_dir":	"bios",
			"dst_dir":	"bios",
			"optional":	false,
			"files":	["bios_fv.bin"]
		}, {
			"platform":	"All",
			"source":	"crypto",
			"src_dir":	"",
			"dst_dir":	"crypto",
			"optional":	false,
			"files":	["mildane.dll"]
		}, {
			"platform":	"All",
			"source":	"preboot",
			"src_dir":	"",
			"dst_dir":	"pba",
			"optional":	true,
			"files":	["logo.bmp"]
		}]
})";

// The current settings version with every default, as the settings writer prints it.
constexpr const char* kPbaJson = R"({
	"pba":	{
		"version":	6,
		"testBoot":	{
			"timeoutSeconds":	300,
			"testMode":	false,
			"precheckMode":	false,
			"forceFail":	false,
			"shouldTestKeyboard":	false,
			"shouldTestMouse":	false,
			"shouldTestTokens":	false,
			"shouldTestNetwork":	false
		},
		"recommendedResolution":	{
			"enabled":	false,
			"width":	800,
			"height":	600
		},
		"hostName":	"",
		"localization":	"",
		"autoLogon":	{
			"enabled":	false
		},
		"lastLogon":	{
			"domainSaved":	false,
			"userNameSavingEnabled":	false
		},
		"inputLocales":	{
			"inputLanguages":	[],
			"languageSwitchHotkey":	{
				"key":	0,
				"modifiers":	0
			},
			"keyboardLayoutSwitchHotkey":	{
				"key":	0,
				"modifiers":	0
			},
			"capsLockTurnOffHotkey":	{
				"key":	0,
				"modifiers":	0
			}
		},
		"helpMessages":	{
			"passwordLogonHelp":	"",
			"passwordChangeHelp":	"",
			"passwordRecoveryHelp":	"",
			"tokenLogonHelp":	""
		}
	}
})";

// Byte i is (seed + 13*i + i/251) mod 256. For seed 0x33, bytes 0 and 1 are 0x33 and 0x40. Since
// 13*256 ≡ 0 mod 256, the i/251 term is what makes byte 256 (value 0x34) differ from byte 0.
std::vector<std::uint8_t> Patterned(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
  return bytes;
}

// Errors from creating the folders are ignored here and show up instead as a failed stream. The
// stream is closed before its state is tested, so a failed final flush is also reported. trunc
// replaces any existing file.
std::string Write(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return out ? std::string() : "cannot write " + path.string();
}

std::string Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  return Write(path, bytes.data(), bytes.size());
}

std::string Write(const std::filesystem::path& path, const std::string& text) {
  return Write(path, text.data(), text.size());
}

std::vector<std::uint8_t> FdeLoader(const std::u16string& name) {
  pe_stub::PeImageOptions options;
  options.version.companyName = u"Quintavel";
  options.version.productName = u"Quintavel FDE";
  options.version.fileDescription = u"PBE EFI bootloader";
  options.version.originalFilename = name;
  options.version.fileVersion = {1, 0, 0, 0};
  options.version.productVersion = {1, 0, 0, 0};
  return pe_stub::BuildPeImage(options);
}

}  // namespace

// 512 patterned bytes whose last two bytes are set to 0x55 0xAA, the MBR boot signature.
std::vector<std::uint8_t> StandInMbrTemplate() {
  std::vector<std::uint8_t> mbr = Patterned(512, 0x33);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

std::vector<std::uint8_t> StandInRealModeLoader() { return Patterned(kStandInRealModeLoaderBytes, 0x11); }

std::string MakePbaComponents(const std::filesystem::path& components) {
  // The crypto folder is a sibling of the components folder, not inside it.
  const std::filesystem::path crypto = components.parent_path() / "aes256";
  // The two mildane.dll copies use different sizes and seeds (2048 bytes with seed 0x44, 4097
  // bytes with seed 0x55), so their contents differ.
  const std::pair<std::filesystem::path, std::vector<std::uint8_t>> files[] = {
      {components / "efi64" / "fde_boot.efi", FdeLoader(u"fde_boot.efi")},
      {components / "efi64" / "fde_ld0.efi", FdeLoader(u"fde_ld0.efi")},
      {components / "efi64" / "fde_ld.efi", FdeLoader(u"fde_ld.efi")},
      {components / "efi64" / "fde_proxy_ld.efi", FdeLoader(u"fde_proxy_ld.efi")},
      {components / "bios" / "mbr.bin", StandInMbrTemplate()},
      {components / "bios" / "bios_ld.bin", StandInRealModeLoader()},
      {components / "bios" / "bios_fv.bin", Patterned(kStandInTianoImageBytes, 0x22)},
      {crypto / "mildane.dll", Patterned(2048, 0x44)},
      {crypto / "x64" / "mildane.dll", Patterned(4097, 0x55)},
  };
  // Binaries are written first; the first error is returned as it is.
  for (const auto& [path, bytes] : files)
    if (std::string error = Write(path, bytes); !error.empty()) return error;
  if (std::string error = Write(components / "product.txt", std::string("Quintavel FDE pre-boot components\r\n"));
      !error.empty())
    return error;
  if (std::string error = Write(components / "deploy.jsn", std::string(kDeployJson)); !error.empty()) return error;
  return Write(components / "pba" / "pba.jsn", std::string(kPbaJson));
}

}  // namespace tools::machine_maker
