/*
 * Keeps one record per conversation in fixed blocks named by ids, with m_rows giving each view
 * row's id, m_rowOfId mapping ids back to rows, a live bit per id, and an index from key to the id
 * of the key's first row. AddFlow takes an id, fills its record and mirrors the row into
 * g_pTrafficView when one is set, giving the id back if the view refuses the row. UpdateFlow and
 * CountDatagram add a datagram's length to an existing record. Compact removes rows in one ordered
 * pass that keeps the view, the index and the id maps in step, and AgeFlows and RemoveProtocol
 * both go through it. ClearFlows frees every id but keeps the allocated blocks.
 */
#include "capture/traffic_list.h"

#include "capture/decimal_text.h"
#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_view.h"
#include "platform/base/system_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Indexed by IP protocol number; the initializer fills slots 0..100, and the rest start zeroed
// until the constructor writes them.
char g_szProtoNames[256][20] = {
    "Reserved",     "ICMP",         "IGMP",         "GGP",          "IP",           "ST",
    "TCP",          "UCL",          "EGP",          "IGP",          "BBN-RCC-MON",  "NVP-II",
    "PUP",          "ARGUS",        "EMCON",        "XNET",         "CHAOS",        "UDP",
    "MUX",          "DCN-MEAS",     "HMP",          "PRM",          "XNS-IDP",      "TRUNK-1",
    "TRUNK-2",      "LEAF-1",       "LEAF-2",       "RDP",          "IRTP",         "ISO-TP4",
    "NETBLT",       "MFE-NSP",      "MERIT-INP",    "SEP",          "3PC",          "IDPR",
    "XTP",          "DDP",          "IDPR-CMTP",    "TP++",         "IL",           "SIP",
    "SDRP",         "SIP-SR",       "SIP-FRAG",     "IDRP",         "RSVP",         "GRE",
    "MHRP",         "BNA",          "SIPP-ESP",     "SIPP-AH",      "I-NLSP",       "SWIPE",
    "NHRP",         "unknown (55)", "unknown (56)", "unknown (57)", "unknown (58)", "unknown (59)",
    "unknown (60)", "unknown (61)", "CFTP",         "unknown (63)", "SAT-EXPAK",    "KRYPTOLAN",
    "RVD",          "IPPC",         "unknown (68)", "SAT-MON",      "VISA",         "IPCV",
    "CPNX",         "CPHB",         "WSN",          "PVP",          "BR-SAT-MON",   "SUN-ND",
    "WB-MON",       "WB-EXPAK",     "ISO-IP",       "VMTP",         "SECURE-VMTP",  "VINES",
    "TTP",          "NSFNET-IGP",   "DGP",          "TCF",          "IGRP",         "OSPFIGP",
    "Sprite-RPC",   "LARP",         "MTP",          "AX.25",        "IPIP",         "MICP",
    "SCC-SP",       "ETHERIP",      "ENCAP",        "unknown (99)", "GMTP",
};

// Each construction rewrites slots 101..255 of the shared table, for example slot 200 becomes
// "unknown (200)", which fits in 20 bytes.
CTrafficList::CTrafficList() : m_pfnTick(&kv::GetTickCount) {
    for (int i = 101; i < 256; ++i)
        std::snprintf(g_szProtoNames[i], sizeof g_szProtoNames[i], "unknown (%d)", i);
}

CTrafficList::~CTrafficList() = default;

const FLOW_RECORD* CTrafficList::GetFlow(int row) const {
    if (row < 0 || row >= GetFlowCount())
        return nullptr;
    return &Record(m_rows[static_cast<std::size_t>(row)]);
}

int CTrafficList::FindRecord(int expectedId) const {
    // Ids of removed rows keep their old keys, hence the live bit; with a
    // key in two rows the index says which row is first.
    if (expectedId >= 0 && !m_bDuplicateKeys && IsLive(expectedId) &&
        Record(expectedId).key == m_Key)
        return expectedId;
    // The index stores only ids, so it compares keys by reading each candidate's record through
    // this lambda.
    return m_index.Find(m_Key, CFlowIndex::Hash(m_Key),
                        [this](int id) -> const FLOW_KEY& { return Record(id).key; });
}

int CTrafficList::FindFlow() const {
    const int id = FindRecord();
    // An id from FindRecord belongs to a live row, so its m_rowOfId entry is current.
    return id < 0 ? -1 : m_rowOfId[static_cast<std::size_t>(id)];
}

int CTrafficList::NewRecord() {
    // Freed ids are reused last in, first out, before any new id is taken.
    if (!m_freeIds.empty()) {
        const int id = m_freeIds.back();
        m_freeIds.pop_back();
        return id;
    }
    // For example, the first call finds 0 == 0 * 2048 and allocates block 0, growing m_rowOfId to
    // 2048 entries and m_liveIds to 32 words; id 2048 later adds block 1.
    if (static_cast<std::size_t>(m_nextId) == m_blocks.size() * kBlockRecords) {
        m_blocks.push_back(std::make_unique<RecordBlock>());
        const std::size_t capacity = m_blocks.size() * kBlockRecords;
        m_rowOfId.resize(capacity);
        m_liveIds.resize((capacity + 63) / 64);
        // Removing rows then never allocates.
        m_freeIds.reserve(capacity);
    }
    return m_nextId++;
}

void CTrafficList::SetNumber(int row, int column, kv::DWORD value) {
    // The text lives in m_szText, which the next number overwrites, so the view must take its own
    // copy.
    FormatDecimal(m_szText, value);
    g_pTrafficView->SetItemText(row, column, m_szText);
}

const char* CTrafficList::PortText(kv::WORD portNet, kv::BYTE protocol, char* buffer) {
    // The port as the datagram carries it: high byte first.
    kv::BYTE bytes[2];
    std::memcpy(bytes, &portNet, 2);
    // Assembling the bytes avoids depending on host byte order. For example, port 80 stored as
    // bytes 0x00 0x50 gives (0 << 8) | 0x50 = 80.
    const kv::WORD port = static_cast<kv::WORD>((bytes[0] << 8) | bytes[1]);
    if (const char* name = g_ServicesParser.GetServiceName(port, protocol))
        return name;
    return FormatDecimal(buffer, port);
}

void CTrafficList::SetPortText(int row, int column, kv::WORD portNet) {
    g_pTrafficView->SetItemText(row, column, PortText(portNet, m_Key.bProto, m_szText));
}

void CTrafficList::AddFlow(kv::DWORD length) {
    // The tick is read once, so the first-seen and last-seen times start equal.
    const kv::DWORD now = m_pfnTick();
    const int id = NewRecord();
    FLOW_RECORD& record = Record(id);
    // dwBytesAtTick starts at 0, so the first tick pass reports every byte seen so far.
    record = FLOW_RECORD{m_Key, now, now, length, 0};
    const int count = GetFlowCount();

    if (ITrafficView* view = g_pTrafficView) {
        // Texts are made only for the columns the view shows: a view may
        // show the key's texts another way.
        const int row = view->InsertItem(
            count, view->IsColumnShown(kColSrcHost) ? g_NSCashe.GetHostName(m_Key.dwSrcAddr) : "",
            &record);
        if (row != -1) {
            if (view->IsColumnShown(kColDestHost))
                view->SetItemText(row, kColDestHost, g_NSCashe.GetHostName(m_Key.dwDestAddr));
            if (view->IsColumnShown(kColProto))
                view->SetItemText(row, kColProto, g_szProtoNames[m_Key.bProto]);
            if (view->IsColumnShown(kColBytes))
                SetNumber(row, kColBytes, length);
            if (view->IsColumnShown(kColSrcPort))
                SetPortText(row, kColSrcPort, m_Key.wSrcPort);
            if (view->IsColumnShown(kColDestPort))
                SetPortText(row, kColDestPort, m_Key.wDestPort);
        }
        // The first row repaints the whole view.
        if (count == 0)
            view->Invalidate(true);
        // A refused row is not kept: the next datagram with this key tries again.
        if (row == -1) {
            // The record was overwritten but never indexed or marked live, so FindRecord cannot
            // return its id.
            m_freeIds.push_back(id);
            return;
        }
    }

    // A false result means the key already names an earlier row, and that row stays first in the
    // index.
    if (!m_index.Insert(m_Key, CFlowIndex::Hash(m_Key), id,
                        [this](int other) -> const FLOW_KEY& { return Record(other).key; }))
        m_bDuplicateKeys = true;
    // The new row is last, so its index is the count before the append.
    m_rowOfId[static_cast<std::size_t>(id)] = count;
    m_rows.push_back(id);
    SetLive(id, true);
}

void CTrafficList::SetLive(int id, bool live) {
    const auto i = static_cast<std::size_t>(id);
    // For example, id 70 is bit 6 of word 1.
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    m_liveIds[i / 64] = live ? (m_liveIds[i / 64] | bit) : (m_liveIds[i / 64] & ~bit);
}

void CTrafficList::CountDatagram(int id, kv::DWORD length) {
    FLOW_RECORD& record = Record(id);
    record.dwBytes += length;
    record.dwLastSeen = m_pfnTick();
    if (g_pTrafficView && g_pTrafficView->IsColumnShown(kColBytes))
        SetNumber(m_rowOfId[static_cast<std::size_t>(id)], kColBytes, record.dwBytes);
}

void CTrafficList::UpdateFlow(int row, kv::DWORD length) {
    if (row < 0 || row >= GetFlowCount())
        return;
    // The row is mapped to its id, and CountDatagram works by id.
    CountDatagram(m_rows[static_cast<std::size_t>(row)], length);
}

template <typename Remove, typename Keep> void CTrafficList::Compact(Remove remove, Keep keep) {
    ITrafficView* view = g_pTrafficView;
    const auto keyOf = [this](int id) -> const FLOW_KEY& { return Record(id).key; };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const int id = m_rows[i];
        FLOW_RECORD& record = Record(id);
        // Removed rows have already left the view, so kept is this row's current view index. For
        // example, with rows a, b, c and b removed, c is handled at row 1.
        const int row = static_cast<int>(kept); // the row's index in the view right now
        if (remove(record)) {
            if (view)
                view->DeleteItem(row);
            m_index.Erase(CFlowIndex::Hash(record.key), id);
            // The id goes back to the free list and its live bit is cleared, so an expectedId hint
            // naming it falls through to the index.
            m_freeIds.push_back(id);
            SetLive(id, false);
            continue;
        }
        // Rows keep their order, so the first row of a key stays first; a
        // key whose first row was removed above now starts here.
        if (m_bDuplicateKeys)
            m_index.Insert(record.key, CFlowIndex::Hash(record.key), id, keyOf);
        keep(row, record);
        m_rows[kept] = id;
        m_rowOfId[static_cast<std::size_t>(id)] = row;
        ++kept;
    }
    // Only the first kept slots hold ids after the pass.
    m_rows.resize(kept);
}
void CTrafficList::AgeFlows() {
    ITrafficView* view = g_pTrafficView;
    // Fragments age against the same tick and timeout as the rows.
    m_fragments.Age(m_pfnTick(), g_Settings.m_dwIdleTimeout);
    Compact(
        [this](const FLOW_RECORD& record) {
            // Unsigned subtraction spans a tick wrap: last seen 0xFFFFFF00 and now 0x100 gives
            // 0x200 = 512 ms.
            return m_pfnTick() - record.dwLastSeen > g_Settings.m_dwIdleTimeout;
        },
        [this, tickShown = view && view->IsColumnShown(kColTickBytes),
         rateShown = view && view->IsColumnShown(kColAvgRate)](int row, FLOW_RECORD& record) {
            if (tickShown)
                SetNumber(row, kColTickBytes, record.dwBytes - record.dwBytesAtTick);
            // The next pass reports only the bytes counted after this one.
            record.dwBytesAtTick = record.dwBytes;
            if (record.dwLastSeen > record.dwFirstSeen) {
                // For example, first seen 1000 and last seen 7500 give 6 s, and 12000 bytes then
                // give a rate of 2000. Under one second of activity leaves the rate cell
                // unwritten.
                const kv::DWORD seconds = (record.dwLastSeen - record.dwFirstSeen) / 1000u;
                if (seconds != 0 && rateShown)
                    SetNumber(row, kColAvgRate, record.dwBytes / seconds);
            }
        });
}

void CTrafficList::ClearFlows() {
    if (g_pTrafficView)
        g_pTrafficView->DeleteAllItems();
    m_rows.clear();
    m_index.Clear();
    m_fragments.Clear();
    // The blocks stay for the next capture; every id is free again.
    m_freeIds.clear();
    // m_rowOfId and m_liveIds keep their size with the blocks, so NewRecord allocates only when
    // ids pass the existing capacity.
    m_nextId = 0;
    // Clearing the live bits stops FindRecord from matching stale keys in the reused records.
    std::fill(m_liveIds.begin(), m_liveIds.end(), 0);
    m_bDuplicateKeys = false;
}

void CTrafficList::RemoveProtocol(kv::BYTE protocol) {
    // Kept rows keep their per-tick counters; only ageing resets them.
    Compact([protocol](const FLOW_RECORD& record) { return record.key.bProto == protocol; },
            [](int, FLOW_RECORD&) {});
}
