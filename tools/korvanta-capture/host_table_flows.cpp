#include "tools/korvanta-capture/host_table_flows.h"

#include "capture/decimal_text.h"
#include "capture/ns_cache.h"
#include "capture/traffic_list.h"

void CTableFlows::PrepareTable(CTrafficTable& table, bool resolvingNames) {
    // The byte count is shown from the record, as a size with a unit or a
    // number in the JSON document, never as the view's decimal text.
    table.HideColumn(kColBytes);
    for (const int column : {kColSrcPort, kColDestPort, kColProto})
        table.HideColumn(column);
    if (!resolvingNames) {
        table.HideColumn(kColSrcHost);
        table.HideColumn(kColDestHost);
    }
}

FlowSize CTableFlows::Size(std::size_t i) const {
    const FLOW_RECORD* record = m_rows[i].data;
    return record ? FlowSize{record->dwBytes, record->dwFirstSeen - m_startTick} : FlowSize{};
}

HostFlow CTableFlows::Flow(std::size_t i, HostFlowTexts& texts) const {
    const CTrafficTable::Row& row = m_rows[i];
    HostFlow flow;
    flow.src = row.text[kColSrcHost];
    flow.sport = row.text[kColSrcPort];
    flow.dst = row.text[kColDestHost];
    flow.dport = row.text[kColDestPort];
    flow.proto = row.text[kColProto];
    flow.tickBytes = row.text[kColTickBytes];
    flow.avgRate = row.text[kColAvgRate];
    const FLOW_RECORD* record = row.data;
    if (!record)
        return flow;
    flow.bytes = record->dwBytes;
    flow.firstSeenMs = record->dwFirstSeen - m_startTick;
    flow.lastSeenMs = record->dwLastSeen - m_startTick;
    // The texts the traffic list writes into a column that is shown.
    const FLOW_KEY& key = record->key;
    if (!m_table.IsColumnShown(kColSrcHost))
        flow.src = {texts.src,
                    static_cast<std::size_t>(PutDottedQuad(texts.src, key.dwSrcAddr) - texts.src)};
    if (!m_table.IsColumnShown(kColDestHost))
        flow.dst = {texts.dst,
                    static_cast<std::size_t>(PutDottedQuad(texts.dst, key.dwDestAddr) - texts.dst)};
    if (!m_table.IsColumnShown(kColSrcPort))
        flow.sport = CTrafficList::PortText(key.wSrcPort, key.bProto, texts.sport);
    if (!m_table.IsColumnShown(kColDestPort))
        flow.dport = CTrafficList::PortText(key.wDestPort, key.bProto, texts.dport);
    if (!m_table.IsColumnShown(kColProto))
        flow.proto = g_szProtoNames[key.bProto];
    return flow;
}

void CTableFlows::Prefetch(std::size_t i, bool far) const {
    const CTrafficTable::Row& row = m_rows[i];
    if (far) {
        // The record's address and the texts the table holds.
        const char* bytes = reinterpret_cast<const char*>(&row);
        __builtin_prefetch(bytes);
        __builtin_prefetch(bytes + sizeof row - 1);
    } else if (row.data) {
        __builtin_prefetch(row.data);
    }
}
