/*
 * Turns loosely typed values and link threshold records into the JSON that the client's requests
 * send. AnyJson yields finished JSON text, meant for JsonBody::Raw, while IsEmptyText inspects the
 * value before encoding, when empty text and null can still be told apart.
 */
#include "sorn/values.hpp"

namespace kmt::sorn {

// The text 12 gives "12" with its quotes and the number 12 gives bare digits, so the server sees
// the original type.
std::string AnyJson(const entity::Any& value) {
    if (value.IsNull()) return "null";
    auto encoded = entity::Marshal(value);
    // Only a number that is not finite cannot be written; it cannot have been decoded either.
    return encoded ? *encoded : "null";
}

bool IsEmptyText(const entity::Any& value) {
    // The kind is tested first, so text() is read only from a text value.
    return value.kind() == entity::Any::Kind::Text && value.text().empty();
}

JsonBody LinkThresholdsBody(const entity::LinkThresholds& t) {
    JsonBody body;
    // Zeros are written like other values; no field is dropped or given a default.
    body.Int("link_up_severity", t.LinkUpSeverity)
        .Int("link_down_severity", t.LinkDownSeverity)
        .Int("bandwidth_over_severity", t.BandwidthOverSeverity)
        .Int("bandwidth_over_threshold", t.BandwidthOverThreshold)
        .Int("bandwidth_below_severity", t.BandwidthBelowSeverity)
        .Int("bandwidth_below_threshold", t.BandwidthBelowThreshold)
        .Int("packet_error_severity", t.PacketErrorSeverity)
        .Int("packet_error_threshold", t.PacketErrorThreshold)
        .Int("sfp_tx_below_severity", t.SfpTxBelowSeverity)
        .Int("sfp_tx_below_threshold", t.SfpTxBelowThreshold)
        .Int("sfp_rx_below_severity", t.SfpRxBelowSeverity)
        .Int("sfp_rx_below_threshold", t.SfpRxBelowThreshold)
        .Int("sfp_volt_below_severity", t.SfpVoltBelowSeverity)
        .Int("sfp_volt_below_threshold", t.SfpVoltBelowThreshold)
        .Int("sfp_volt_over_severity", t.SfpVoltOverSeverity)
        .Int("sfp_volt_over_threshold", t.SfpVoltOverThreshold)
        .Int("sfp_temp_over_severity", t.SfpTempOverSeverity)
        .Int("sfp_temp_over_threshold", t.SfpTempOverThreshold);
    return body;
}

}  // namespace kmt::sorn
