/*
 * Builds the WQL text used by the connection's queries and maps conversion HRESULTs to messages.
 * Only property values are escaped and quoted. Class, property and association names are inserted
 * as given, so they must already be valid query identifiers.
 */
#include "system/wmi/connection.h"

namespace fde::system::wmi {

String EscapeQueryValue(const String& value) {
  String escaped;
  for (const char16_t unit : value) {
    if (unit == u'\\' || unit == u'"') escaped.append(u"\\", 1);
    escaped.append(&unit, 1);
  }
  return escaped;
}

String MakeSelectAllQuery(const String& className) { return u"SELECT * FROM " + className; }

String MakeSelectWhereQuery(const String& className, const String& propertyName, const String& propertyValue) {
  String query = u"SELECT * FROM " + className;
  query.append(u" WHERE ");
  query.append(propertyName);
  query.append(u"=\"");
  query.append(EscapeQueryValue(propertyValue));
  query.append(u"\"");
  return query;
}

// With class C, key K, value v and association A, this yields ASSOCIATORS OF {C.K="v"}WHERE
// AssocClass=A.
String MakeAssociatorsQuery(const String& className, const String& keyPropertyName, const String& keyPropertyValue,
                            const String& associationClass) {
  String query = u"ASSOCIATORS OF {" + className;
  query.append(u".");
  query.append(keyPropertyName);
  query.append(u"=\"");
  query.append(EscapeQueryValue(keyPropertyValue));
  query.append(u"\"}WHERE AssocClass=");
  query.append(associationClass);
  return query;
}

// Codes not listed here map to "Unknown error".
const char* ComError::ErrorMessage() const noexcept {
  // The system's texts for the errors a conversion or a call can raise.
  switch (static_cast<std::uint32_t>(hr_)) {
    case 0x80020005u:
      return "Type mismatch.";
    case 0x8002000Au:
      return "Out of present range.";
    case 0x80020008u:
      return "Bad variable type.";
    case 0x80070057u:
      return "The parameter is incorrect.";
    case 0x8007000Eu:
      return "Not enough memory resources are available to complete this operation.";
    case 0x80004003u:
      return "Invalid pointer";
    case 0x80004005u:
      return "Unspecified error";
    default:
      return "Unknown error";
  }
}

}  // namespace fde::system::wmi
