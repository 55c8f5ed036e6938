/*
 * Serves the traffic table's rows as flows for printing. The constructor takes each row's record
 * pointer and notes which columns are shown. Size then reads only the record. Flow takes shown
 * texts from the row's cells and builds the key's other texts from the record into the caller's
 * HostFlowTexts. PrepareTable's hidden columns decide which texts Flow must build.
 */
#include "tools/korvanta-capture/host_table_flows.h"

#include "capture/decimal_text.h"
#include "capture/ns_cache.h"
#include "capture/traffic_list.h"

void CTableFlows::PrepareTable(CTrafficTable& table, bool resolvingNames, bool ticksShown) {
    // The byte count is shown from the record, as a size with a unit or a
    // number in the JSON document, never as the view's decimal text.
    table.HideColumn(kColBytes);
    // Ports and protocol are therefore always built from the record when a flow is read.
    for (const int column : {kColSrcPort, kColDestPort, kColProto})
        table.HideColumn(column);
    if (!resolvingNames) {
        table.HideColumn(kColSrcHost);
        table.HideColumn(kColDestHost);
    }
    if (!ticksShown) {
        table.HideColumn(kColTickBytes);
        table.HideColumn(kColAvgRate);
    }
}

CTableFlows::CTableFlows(const CTrafficTable& table, kv::DWORD startTick)
    : m_rows(table.Rows()), m_startTick(startTick), m_records(m_rows.size()) {
    for (std::size_t i = 0; i < m_records.size(); ++i)
        m_records[i] = m_rows.Data(i);
    for (int c = 0; c < kTrafficColumns; ++c)
        m_shown[c] = table.IsColumnShown(c);
    // When this is false and ticks are off, Flow never touches the row's cells.
    m_keyTextsInRows = m_shown[kColSrcHost] || m_shown[kColSrcPort] || m_shown[kColDestHost] ||
                       m_shown[kColDestPort] || m_shown[kColProto];
}

FlowSize CTableFlows::Size(std::size_t i) const {
    const FLOW_RECORD* record = m_records[i];
    // Unsigned subtraction: a record first seen at tick 5300 with startTick 5000 gives 300 ms. A
    // row without a record gives zero figures.
    return record ? FlowSize{record->dwBytes, record->dwFirstSeen - m_startTick} : FlowSize{};
}

HostFlow CTableFlows::Flow(std::size_t i, HostFlowTexts& texts, bool ticks) const {
    HostFlow flow;
    // Cells are read only when a wanted text lives in them; the key texts built below replace the
    // cell text of any hidden column.
    if (ticks || m_keyTextsInRows) {
        if (const CCellText* cells = m_rows.Cells(i)) {
            flow.src = cells[kColSrcHost];
            flow.sport = cells[kColSrcPort];
            flow.dst = cells[kColDestHost];
            flow.dport = cells[kColDestPort];
            flow.proto = cells[kColProto];
            flow.tickBytes = cells[kColTickBytes];
            flow.avgRate = cells[kColAvgRate];
        }
    }
    const FLOW_RECORD* record = m_records[i];
    if (!record)
        return flow;
    flow.bytes = record->dwBytes;
    flow.firstSeenMs = record->dwFirstSeen - m_startTick;
    flow.lastSeenMs = record->dwLastSeen - m_startTick;
    // The texts the traffic list writes into a column that is shown.
    const FLOW_KEY& key = record->key;
    // PutDottedQuad returns the end of what it wrote, so the view's length is that end minus
    // texts.src.
    if (!m_shown[kColSrcHost])
        flow.src = {texts.src,
                    static_cast<std::size_t>(PutDottedQuad(texts.src, key.dwSrcAddr) - texts.src)};
    if (!m_shown[kColDestHost])
        flow.dst = {texts.dst,
                    static_cast<std::size_t>(PutDottedQuad(texts.dst, key.dwDestAddr) - texts.dst)};
    if (!m_shown[kColSrcPort])
        flow.sport = CTrafficList::PortText(key.wSrcPort, key.bProto, texts.sport);
    if (!m_shown[kColDestPort])
        flow.dport = CTrafficList::PortText(key.wDestPort, key.bProto, texts.dport);
    if (!m_shown[kColProto])
        flow.proto = g_szProtoNames[key.bProto];
    return flow;
}

void CTableFlows::Prefetch(std::size_t i, bool far) const {
    // Only the early hint is acted on: it pulls the record, which Size and Flow read first, toward
    // the cache.
    if (!far)
        return;
    if (const FLOW_RECORD* record = m_records[i])
        __builtin_prefetch(record);
}
