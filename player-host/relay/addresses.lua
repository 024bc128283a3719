-- IP addresses as 16-byte lists (IPv4 as IPv4-mapped IPv6), ranges and the rules of the relay:
-- which addresses it connects to by default and which the deployer allowed.
local bit = require "bit"

local _M = {}

local function parse_ipv4(text)
    local a, b, c, d = text:match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
    if not a then return nil end
    local bytes = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff }
    for _, part in ipairs({ a, b, c, d }) do
        if #part > 3 or (#part > 1 and part:sub(1, 1) == "0") then return nil end
        local value = tonumber(part)
        if value > 255 then return nil end
        bytes[#bytes + 1] = value
    end
    return bytes
end

local function parse_ipv6(text)
    local head, tail = text:match("^(.-)::(.*)$")
    if text:find("::", 1, true) and text:find("::.*::") then return nil end
    local function groups(part)
        local list = {}
        if part == "" then return list end
        for group in (part .. ":"):gmatch("([^:]*):") do list[#list + 1] = group end
        return list
    end
    local left, right
    if head then left, right = groups(head), groups(tail) else left, right = groups(text), {} end
    local words = {}
    local function add(list)
        for i, group in ipairs(list) do
            if i == #list and group:find(".", 1, true) then
                local v4 = parse_ipv4(group)
                if not v4 then return false end
                words[#words + 1] = v4[13] * 256 + v4[14]
                words[#words + 1] = v4[15] * 256 + v4[16]
            elseif group:match("^%x%x?%x?%x?$") then
                words[#words + 1] = tonumber(group, 16)
            else
                return false
            end
        end
        return true
    end
    if not add(left) then return nil end
    local before = #words
    if not add(right) then return nil end
    local after = #words - before
    if head then
        if before + after > 7 then return nil end
        for _ = 1, 8 - before - after do table.insert(words, before + 1, 0) end
    elseif #words ~= 8 then
        return nil
    end
    local bytes = {}
    for _, word in ipairs(words) do
        bytes[#bytes + 1] = bit.rshift(word, 8)
        bytes[#bytes + 1] = bit.band(word, 0xff)
    end
    return bytes
end

-- An address literal (dotted IPv4 or IPv6 without brackets) as 16 bytes, or nil.
function _M.parse(text)
    if text:find(":", 1, true) then return parse_ipv6(text) end
    return parse_ipv4(text)
end

local function is_mapped_ipv4(bytes)
    for i = 1, 10 do if bytes[i] ~= 0 then return false end end
    return bytes[11] == 0xff and bytes[12] == 0xff
end

-- The address as text: dotted for IPv4, bracketed for IPv6, as nginx's proxy_pass needs it.
function _M.for_connect(bytes)
    if is_mapped_ipv4(bytes) then return table.concat({ bytes[13], bytes[14], bytes[15], bytes[16] }, ".") end
    local words = {}
    for i = 1, 16, 2 do words[#words + 1] = string.format("%x", bytes[i] * 256 + bytes[i + 1]) end
    return "[" .. table.concat(words, ":") .. "]"
end

-- A range: text "address" or "address/length"; IPv4 lengths count IPv4 bits.
function _M.parse_range(text)
    local address, length = text:match("^([^/]+)/(%d+)$")
    address = address or text
    local bytes = _M.parse(address)
    if not bytes then return nil end
    local bits = is_mapped_ipv4(bytes) and not address:find(":", 1, true) and 32 or 128
    length = length and tonumber(length) or bits
    if length > bits then return nil end
    return { bytes = bytes, length = length + 128 - bits }
end

function _M.in_range(bytes, range)
    local remaining = range.length
    for i = 1, 16 do
        if remaining <= 0 then return true end
        local take = math.min(remaining, 8)
        local mask = bit.band(bit.lshift(0xff, 8 - take), 0xff)
        if bit.band(bytes[i], mask) ~= bit.band(range.bytes[i], mask) then return false end
        remaining = remaining - take
    end
    return true
end

-- Addresses that are not the public internet: the relay does not connect to them unless allowed.
local NOT_PUBLIC = {}
for _, entry in ipairs({
    { "0.0.0.0/8", "unspecified" }, { "10.0.0.0/8", "private" }, { "100.64.0.0/10", "private" },
    { "127.0.0.0/8", "loopback" }, { "169.254.0.0/16", "link-local" }, { "172.16.0.0/12", "private" },
    { "192.168.0.0/16", "private" }, { "224.0.0.0/4", "multicast" }, { "240.0.0.0/4", "reserved" },
    { "::/128", "unspecified" }, { "::1/128", "loopback" }, { "fc00::/7", "private" },
    { "fec0::/10", "private" }, { "fe80::/10", "link-local" }, { "ff00::/8", "multicast" },
    -- Not the internet either: networks for benchmarking devices, the IETF's protocol assignments
    -- (NAT64 discovery, DS-Lite), the discard prefix, and the address at which a cloud's virtual
    -- machines reach their host's services.
    { "198.18.0.0/15", "benchmarking" }, { "192.0.0.0/24", "reserved" }, { "100::/64", "discard" },
    { "168.63.129.16/32", "host-service" },
}) do
    NOT_PUBLIC[#NOT_PUBLIC + 1] = { range = _M.parse_range(entry[1]), kind = entry[2] }
end

-- IPv6 ranges that carry an IPv4 address, and where: the bytes that hold it, for each way the
-- range may place it. NAT64's local-use prefix may be cut at any length from /48 to /96, and the
-- bits 64 to 71 of its addresses are never part of the IPv4 address (RFC 6052); each placing is
-- judged, and the address is refused when any of them is refused.
local EMBEDDING = {}
for _, entry in ipairs({
    { "64:ff9b::/96", { { 13, 14, 15, 16 } } },                       -- NAT64, well-known prefix
    { "64:ff9b:1::/48", { { 7, 8, 10, 11 }, { 8, 10, 11, 12 },        -- NAT64, local use
                          { 10, 11, 12, 13 }, { 13, 14, 15, 16 } } },
    { "2002::/16", { { 3, 4, 5, 6 } } },                              -- 6to4
    { "::/96", { { 13, 14, 15, 16 } } },                              -- IPv4-compatible
    { "::ffff:0:0:0/96", { { 13, 14, 15, 16 } } },                    -- IPv4-translated (SIIT)
}) do
    EMBEDDING[#EMBEDDING + 1] = { range = _M.parse_range(entry[1]), places = entry[2] }
end
-- Teredo hides its client's address (and names a server's): refused unless allowed.
local TEREDO = _M.parse_range("2001::/32")

local function direct_kind(bytes)
    for _, entry in ipairs(NOT_PUBLIC) do
        if _M.in_range(bytes, entry.range) then return entry.kind end
    end
    return nil
end

-- Why the address is not public ("loopback", "private", ...), or nil for a public address. An
-- address that carries an IPv4 address is judged by that address.
function _M.not_public(bytes)
    local kind = direct_kind(bytes)
    if kind then return kind end
    if _M.in_range(bytes, TEREDO) then return "Teredo" end
    for _, embedding in ipairs(EMBEDDING) do
        if _M.in_range(bytes, embedding.range) then
            for _, place in ipairs(embedding.places) do
                local v4 = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff,
                             bytes[place[1]], bytes[place[2]], bytes[place[3]], bytes[place[4]] }
                kind = direct_kind(v4)
                if kind then return kind end
            end
        end
    end
    return nil
end

-- The address and every IPv4 address it carries (NAT64, 6to4, IPv4-compatible, IPv4-translated),
-- each as 16 bytes: what the deny list and the host's own addresses are judged against, so that a
-- refused IPv4 address is refused in every form that reaches it.
function _M.forms(bytes)
    local forms = { bytes }
    for _, embedding in ipairs(EMBEDDING) do
        if _M.in_range(bytes, embedding.range) then
            for _, place in ipairs(embedding.places) do
                forms[#forms + 1] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff,
                                      bytes[place[1]], bytes[place[2]], bytes[place[3]], bytes[place[4]] }
            end
        end
    end
    return forms
end

-- Whether the address, or an IPv4 address it carries, lies in the range.
function _M.in_range_any_form(bytes, range)
    for _, form in ipairs(_M.forms(bytes)) do
        if _M.in_range(form, range) then return true end
    end
    return false
end

-- The key a viewer's requests are limited by, from its address as nginx's $binary_remote_addr
-- (4 or 16 bytes): an IPv4 address (IPv4-mapped ones too) is one viewer; an IPv6 address counts by
-- its /64, the network a household or office is given and picks its addresses from at will.
-- Keys of the two kinds differ in length, so they never meet.
function _M.viewer_key(binary)
    if #binary ~= 16 then return binary end
    if binary:sub(1, 12) == string.rep("\0", 10) .. "\255\255" then return binary:sub(13) end
    return binary:sub(1, 8)
end

-- Entries of an allow list: ranges with an optional port, separated by spaces or commas:
-- 127.0.0.1, 10.0.0.0/8:8080, [::1]:8080, fd00::/8. Returns the list, or nil and the bad entry.
function _M.parse_allow_list(text)
    local list = {}
    for entry in (text or ""):gmatch("[^%s,]+") do
        local range_text, port = entry:match("^%[([^%]]+)%]:?(%d*)$")
        if not range_text then
            if select(2, entry:gsub(":", "")) > 1 then
                range_text, port = entry, ""
            else
                range_text, port = entry:match("^([^:]+):?(%d*)$")
            end
        end
        local range = range_text and _M.parse_range(range_text)
        port = port ~= "" and tonumber(port) or nil
        if not range or (port and (port < 1 or port > 65535)) then return nil, entry end
        list[#list + 1] = { range = range, port = port }
    end
    return list
end

function _M.allowed_by(list, bytes, port)
    for _, entry in ipairs(list) do
        if (not entry.port or entry.port == port) and _M.in_range(bytes, entry.range) then return true end
    end
    return false
end

return _M
