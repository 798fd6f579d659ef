// Site settings and user display preferences.
#include "base/format.hpp"
#include "net/url.hpp"
#include "sorn/mime_sniff.hpp"
#include "sorn/sorn.hpp"
#include "sorn/values.hpp"

namespace kmt::sorn {

// The chained calls all fill the same body, since each setter returns the object it was called on.
Result<void> Sorn::PutPasswordPolicy(const entity::PasswordPolicy& p) {
    JsonBody body;
    body.Bool("enable_password_strength_check", p.EnablePasswordStrengthCheck)
        .Bool("has_digits", p.HasDigits)
        .Bool("has_special_chars", p.HasSpecialChars)
        .Int("min_password_length", p.MinPasswordLength)
        .Bool("mixed_case", p.MixedCase);
    return write("PUT", sitePath("/api/sites/site/%s/preferences/password_policy"), body);
}

// Three writes in a fixed order: the login texts, then the two suppress switches. The first
// failure is returned at once and the later writes are not sent, while those already accepted stay
// on the server.
Result<void> Sorn::PutMessages(const entity::Messages& messages, const entity::Suppress& suppress) {
    // JsonBody sorts its keys, so "fail" goes out before "success" although it is added second.
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/login/messages"),
                       JsonBody().String("success", messages.Success).String("fail", messages.Fail));
        !r)
        return r;
    // The switches have a path each but share the member name "enable", so they cannot be merged
    // into one body.
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/login/suppress/loginFailRecords"),
                       JsonBody().Bool("enable", suppress.LoginFail));
        !r)
        return r;
    return write("PUT", sitePath("/api/sites/site/%s/preferences/login/suppress/defaultPasswordNotification"),
                 JsonBody().Bool("enable", suppress.DefaultPassword));
}

// The three secrets pass through entity::DisplayForm before they enter the body. Their keys are
// the ones Masked() hides, so a failed write shows asterisks for them; renaming a key here without
// changing isSecretKey would put the value into the failure text. The community strings and user
// names are shown as they are.
Result<void> Sorn::PutDeviceSettingsTemplate(const entity::Access& a) {
    JsonBody body;
    body.Int("icmp_polling_interval", a.IcmpPollingInterval)
        .Int("snmp_polling_interval", a.SnmpPollingInterval)
        .Int("icmp_unreachable_warning_threshold", a.IcmpUnreachableWarningThreshold)
        .Int("snmp_unreachable_warning_threshold", a.SnmpUnreachableWarningThreshold)
        .String("username", a.Username)
        .String("password", entity::DisplayForm(a.Password))
        .Int("snmp_version", a.SnmpVersion)
        .Int("snmp_port", a.SnmpPort)
        .String("snmp_get_community", a.SnmpGetCommunity)
        .String("snmp_set_community", a.SnmpSetCommunity)
        .String("snmp_username", a.SnmpUsername)
        .String("snmp_password", entity::DisplayForm(a.SnmpPassword))
        .Int("snmpv3_authentication_type", a.Snmpv3AuthenticationType)
        .String("snmpv3_encryption_key", entity::DisplayForm(a.Snmpv3EncryptionKey))
        .Int("snmpv3_security_level", a.Snmpv3SecurityLevel)
        .Int("snmpv3_privacy_protocol", a.Snmpv3PrivacyProtocol);
    return write("PUT", sitePath("/api/sites/site/%s/preferences/access"), body);
}

// The link thresholds go first; if the server refuses them, the web interface settings are not
// sent.
Result<void> Sorn::PutGlobalDeviceSettings(const entity::LinkThresholds& thresholds,
                                           const entity::ManagementInterfaces& interfaces) {
    // The body comes from LinkThresholdsBody instead of being spelled out here, so a change to its
    // members is made there.
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/severityThreshold/links"),
                       LinkThresholdsBody(thresholds));
        !r)
        return r;
    JsonBody body;
    body.Int("default_web_protocol", interfaces.DefaultWebProtocol)
        .Int("http", interfaces.HTTP)
        .Int("https", interfaces.HTTPS);
    return write("PUT", sitePath("/api/sites/site/%s/preferences/managementInterfaces"), body);
}

// The syslog status is taken to satisfy the interface and is not used: only the mail server
// settings and the syslog port are written.
Result<void> Sorn::PutSystemSettings(const entity::Syslog& syslog, const entity::SyslogStatus&,
                                     const entity::Email& email) {
    // The mail password goes in as the record holds it, without the DisplayForm step the device
    // secrets take; its key is still "password", so failure texts mask it.
    JsonBody mail;
    mail.String("server", email.Server)
        .Int("port", email.Port)
        .Int("encrypt_type", email.EncryptType)
        .String("username", email.Username)
        .String("password", email.Password)
        .String("sender", email.Sender);
    // These two paths end with the site instead of having it in the middle; sitePath fills the
    // placeholder wherever it stands.
    if (auto r = write("PUT", sitePath("/api/actions/email/site/%s"), mail); !r) return r;
    return write("PUT", sitePath("/api/syslog/server/settings/site/%s"), JsonBody().Int("port", syslog.Port));
}

// Five writes, each sent only if the one before succeeded: topology style, PoE display, background
// colour, link colours, and text size. The first four belong to the site and the last to a user,
// so a failure part of the way leaves a mix of new and old appearance; calling again sends them
// all from the start.
Result<void> Sorn::PutAppearanceSettings(const entity::Preference& preference, const entity::LinkColors& c,
                                         const entity::Background& background) {
    // The public method is reused, so the style has one path and one body wherever it is set from.
    if (auto r = PutTopologyStyle(preference); !r) return r;
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/topology/poe"),
                       JsonBody().Bool("show_poe", preference.ShowPoe));
        !r)
        return r;
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/colors/background"),
                       JsonBody().String("background_color", background.BackgroundColor));
        !r)
        return r;
    JsonBody colors;
    colors.String("poe_color", c.PoeColor)
        .String("link_up_color", c.LinkUpColor)
        .String("link_down_color", c.LinkDownColor)
        .String("zarn_ring_color", c.ZarnRingColor)
        .String("zarn_ring_v2_color", c.ZarnRingV2Color)
        .String("zarn_chain_color", c.ZarnChainColor)
        .String("rstp_color", c.RstpColor)
        .String("prp_lan_a_color", c.PrpLanAColor)
        .String("prp_lan_b_color", c.PrpLanBColor)
        .String("hsr_color", c.HsrColor);
    // All ten link colours travel in one request, so they are accepted or refused together.
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/colors/link"), colors); !r) return r;
    // The text size is stored for the user the client logs in as, not for the site.
    return write("PUT", userPreferencesPath(config_.username),
                 JsonBody().Int("topology_text_size", preference.TopologyTextSize));
}

// The alias lengths are a site setting and the panel size a setting of the login user, hence two
// paths; the panel size is sent only once the alias write has succeeded.
Result<void> Sorn::PutPreferenceDeviceSettings(const entity::DeviceAlias& alias,
                                               const entity::Preference& preference) {
    if (auto r = write("PUT", sitePath("/api/sites/site/%s/preferences/device_alias"),
                       JsonBody().Int("prefix", alias.Prefix).Int("postfix", alias.Postfix));
        !r)
        return r;
    return write("PUT", userPreferencesPath(config_.username),
                 JsonBody().Int("device_panel_size", preference.DevicePanelSize));
}

// The body holds this one member only; text size, panel size and language go to the same kind of
// path from other methods.
Result<void> Sorn::PutTableSpacingSettings(const entity::Preference& preference) {
    return write("PUT", userPreferencesPath(config_.username),
                 JsonBody().Int("table_spacing", preference.TableSpacing));
}

// Unlike the other user preferences, the language is written for the user named by the caller, who
// may differ from the one logged in.
Result<void> Sorn::PutLanguage(const entity::Preference& preference, const std::string& username) {
    return write("PUT", userPreferencesPath(username), JsonBody().String("language", preference.Language));
}

Result<void> Sorn::PutTopologyStyle(const entity::Preference& preference) {
    return write("PUT", sitePath("/api/sites/site/%s/preferences/topology/style"),
                 JsonBody().Int("topology_style", preference.TopologyStyle));
}

// Only the first record of each list is sent and any others are ignored. A list that is null or
// empty skips its write, so with both absent the method succeeds without contacting the server.
// The two halves differ in verb, path and content type, and a failure in the first keeps the
// second from being sent.
Result<void> Sorn::PutSecurityViewSettings(const entity::List<entity::SecurityView>& views,
                                           const entity::List<entity::SecurityViewItems>& items) {
    // These two bodies are the records encoded whole; the failure text shows them as the JSON
    // form of a byte string, which is base64.
    if (views && !views->empty()) {
        auto encoded = entity::Marshal(views->front());
        if (!encoded) return encoded.error();
        // Sent without a declared type, so it goes out with the type sniffed from its bytes.
        const std::string type = DetectContentType(*encoded);
        // The shown text is made before the encoded bytes are moved into the request; reading them
        // afterwards would find a moved-from string.
        const std::string shown = "\"" + entity::EncodeBase64(*encoded) + "\"";
        // exchange is used instead of write because write takes a JsonBody and fixes the type to
        // application/json. An encoded object starting with a brace matches no signature and is
        // sniffed as "text/plain; charset=utf-8".
        auto response = exchange("PUT", sitePath("/api/sites/site/%s/securityView/settings"), type,
                                 std::move(*encoded), shown);
        if (!response) return response.error();
    }
    if (items && !items->empty()) {
        auto encoded = entity::Marshal(items->front());
        if (!encoded) return encoded.error();
        const std::string shown = "\"" + entity::EncodeBase64(*encoded) + "\"";
        // This write is a POST and declares its type outright, so nothing is sniffed here.
        auto response = exchange("POST", sitePath("/api/sites/site/%s/securityView/profiles/checkItems"),
                                 "application/json", std::move(*encoded), shown);
        if (!response) return response.error();
    }
    return Ok();
}

// The label choice is sent as the plain number the record holds, with no range check on this side.
Result<void> Sorn::PutBottomLabelSetting(const entity::BottomLabel& label) {
    return write("PUT", sitePath("/api/sites/site/%s/preferences/bottom_label"),
                 JsonBody().Int("type", label.Type));
}

}  // namespace kmt::sorn
