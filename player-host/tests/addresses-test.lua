-- The relay's address rules, case by case (run with luajit from the player-host folder). Nothing
-- here connects anywhere; addresses outside the loopback are named only as ranges.
package.path = "relay/?.lua;" .. package.path
local addresses = require "addresses"
local bit = require "bit"
local failures = 0

local function check(ok, what)
    if not ok then
        failures = failures + 1
        io.stderr:write("FAILED: " .. what .. "\n")
    end
end

-- The address `delta` (1 or -1) away from an address, or nil past either end of the space.
local function step(bytes, delta)
    local result = { unpack(bytes) }
    for i = 16, 1, -1 do
        local value = result[i] + delta
        if value >= 0 and value <= 255 then
            result[i] = value
            return result
        end
        result[i] = value < 0 and 255 or 0
    end
    return nil
end

-- The first and the last address of a range.
local function ends(range)
    local first, last = {}, {}
    local remaining = range.length
    for i = 1, 16 do
        local keep = math.max(0, math.min(remaining, 8))
        local mask = bit.band(bit.lshift(0xff, 8 - keep), 0xff)
        first[i] = bit.band(range.bytes[i], mask)
        last[i] = bit.bor(first[i], bit.band(bit.bnot(mask), 0xff))
        remaining = remaining - 8
    end
    return first, last
end

-- The rules as ranges, from tests/refused-ranges.env: what is not public, and why. Each range's
-- first and last address must be refused for its reason, and the addresses just outside it must
-- be public unless another range holds them, so a range cut too wide or too narrow fails. IPv4
-- ranges are also tried in their IPv4-mapped IPv6 form.
local rules = {}
for line in io.lines("tests/refused-ranges.env") do
    local name, value = line:match('^VELMO_REFUSED_([%u_]+)="(.*)"$')
    if name then
        local kind = name:lower():gsub("_", "-")
        for text in value:gmatch("[^%s,]+") do
            rules[#rules + 1] = { range = assert(addresses.parse_range(text), text), kind = kind, text = text }
        end
    end
end
check(#rules == 19, "the settings name 19 ranges, got " .. #rules)
local function rule_kind(bytes)
    for _, rule in ipairs(rules) do
        if addresses.in_range(bytes, rule.range) then return rule.kind end
    end
    return nil
end
-- A neighbour in ::/96 (IPv4-compatible) carries an IPv4 address and is judged by it.
local compatible = addresses.parse_range("::/96")
local function expected_kind(bytes)
    local kind = rule_kind(bytes)
    if kind or not addresses.in_range(bytes, compatible) then return kind end
    return rule_kind({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, bytes[13], bytes[14], bytes[15], bytes[16] })
end
local function expect_kind(bytes, kind, what)
    local got = addresses.not_public(bytes)
    check(got == kind, what .. " " .. addresses.for_connect(bytes) .. " is " .. tostring(kind) .. ", got " .. tostring(got))
end
for _, rule in ipairs(rules) do
    local first, last = ends(rule.range)
    expect_kind(first, rule.kind, rule.text .. " first")
    expect_kind(last, rule.kind, rule.text .. " last")
    for _, outside in ipairs({ step(first, -1), step(last, 1) }) do
        expect_kind(outside, expected_kind(outside), rule.text .. " neighbour")
    end
    local text = addresses.for_connect(first)
    if not text:find("[", 1, true) then
        local mapped = addresses.parse("::ffff:" .. text)
        check(mapped ~= nil and addresses.not_public(mapped) == rule.kind, "::ffff:" .. text .. " is " .. rule.kind)
    end
end
-- IPv6 addresses that carry an IPv4 address are judged by it, wherever their range puts it; built
-- from the loopback literal and from the settings' first private IPv4 range, so nothing here
-- names an address outside the loopback but as a range.
local function v4_words(v4)
    return string.format("%x:%x", v4[13] * 256 + v4[14], v4[15] * 256 + v4[16])
end
local loop = addresses.parse("127.0.0.1")
local loop_hi_lo = v4_words(loop)
local private_hi_lo
for _, rule in ipairs(rules) do
    if rule.kind == "private" and not rule.text:find(":", 1, true) and not private_hi_lo then
        private_hi_lo = v4_words(step(ends(rule.range), 1))
    end
end
for _, case in ipairs({
    { "64:ff9b::" .. loop_hi_lo, "loopback" },                      -- NAT64, well-known prefix
    { "64:ff9b::" .. private_hi_lo, "private" },
    { "64:ff9b:1:" .. string.format("%x:%x:%x::", loop[13] * 256 + loop[14], loop[15], loop[16] * 256), "loopback" },  -- local use, /48
    { "64:ff9b:1::" .. loop_hi_lo, "any" },                        -- local use, /96 (its /48 placing reads 0.0.0.0)
    { "2002:" .. loop_hi_lo .. "::", "loopback" },                  -- 6to4
    { "2002:" .. private_hi_lo .. "::1", "private" },
    { "::" .. loop_hi_lo, "loopback" },                             -- IPv4-compatible
    { "::127.0.0.1", "loopback" },
    { "::ffff:" .. loop_hi_lo, "loopback" },                        -- IPv4-mapped
    { "::ffff:0:" .. loop_hi_lo, "loopback" },                      -- IPv4-translated
    { "2001::" .. loop_hi_lo, "Teredo" },                           -- Teredo, whatever it carries
    { "2001:0:ffff::1", "Teredo" },
}) do
    local kind = addresses.not_public(addresses.parse(case[1]))
    check(kind == case[2] or (case[2] == "any" and kind ~= nil), case[1] .. " is " .. case[2] .. ", got " .. tostring(kind))
end
-- The ranges themselves: their first and last addresses are judged by what they carry, and the
-- addresses just outside them by their own rules.
for _, text in ipairs({ "64:ff9b::/96", "2002::/16", "2001::/32", "::ffff:0:0:0/96" }) do
    local first, last = ends(addresses.parse_range(text))
    for _, outside in ipairs({ step(first, -1), step(last, 1) }) do
        check(addresses.not_public(outside) == expected_kind(outside), text .. " neighbour " .. addresses.for_connect(outside))
    end
end
check(addresses.not_public(addresses.parse("2001:0:1::")) == "Teredo", "Teredo is refused")
check(addresses.allowed_by(assert(addresses.parse_allow_list("2001::/32")), addresses.parse("2001::1"), 80), "unless allowed")

-- Literals in their longest form are the same addresses.
check(addresses.not_public(addresses.parse("0:0:0:0:0:0:0:1")) == "loopback", "0:0:0:0:0:0:0:1 is loopback")

-- Not addresses: names and the loose forms some resolvers accept are never taken as literals.
for _, text in ipairs({ "localhost", "127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "127.0.0.256",
                        "127.0.0.1.5", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "" }) do
    check(addresses.parse(text) == nil, "'" .. text .. "' is no address literal")
end

-- Allow lists: ranges with optional ports, spaces or commas; an entry that is not one is named.
local list = assert(addresses.parse_allow_list("127.0.0.1:8080, 127.8.0.0/16 [::1]:9000,fd00::/8,127.9.9.9"))
for _, case in ipairs({
    { "127.0.0.1", 8080, true }, { "127.0.0.1", 8081, false }, { "127.8.200.1", 1, true },
    { "127.9.0.1", 80, false }, { "::1", 9000, true }, { "::1", 80, false }, { "127.9.9.9", 443, true },
    { "127.9.9.8", 443, false }, { "::ffff:127.0.0.1", 8080, true },
}) do
    check(addresses.allowed_by(list, addresses.parse(case[1]), case[2]) == case[3],
        case[1] .. ":" .. case[2] .. " allowed " .. tostring(case[3]))
end
local first, last = ends(list[4].range)  -- the list's IPv6 range
check(addresses.allowed_by(list, first, 443) and addresses.allowed_by(list, last, 443), "the IPv6 range allowed whole")
check(not addresses.allowed_by(list, step(last, 1), 443), "the address after the IPv6 range not allowed")
for _, text in ipairs({ "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.0/33", "localhost", "[::1", "::1/129" }) do
    local parsed, bad = addresses.parse_allow_list("127.0.0.1 " .. text)
    check(parsed == nil and bad == text, "'" .. text .. "' is refused as an entry")
end
check(#assert(addresses.parse_allow_list("")) == 0, "an empty list allows nothing")

-- A refused IPv4 address (the deny list's, the host's own) is refused in every form that carries it.
local denied = assert(addresses.parse_range("127.0.113.7"))
for _, case in ipairs({
    { "127.0.113.7", true }, { "::ffff:127.0.113.7", true }, { "64:ff9b::7f00:7107", true },
    { "2002:7f00:7107::1", true }, { "::7f00:7107", true }, { "::ffff:0:7f00:7107", true },
    { "64:ff9b:1:7f00:71:700::", true }, { "64:ff9b::7f00:7108", false }, { "2002:7f00:7108::1", false },
    { "fd00::7f00:7107", false },
}) do
    check(addresses.in_range_any_form(addresses.parse(case[1]), denied) == case[2],
        case[1] .. " denied " .. tostring(case[2]))
end

-- Viewers are limited by their IPv4 address, or by the /64 their IPv6 address lies in.
local function binary(text)
    local bytes = addresses.parse(text)
    if not text:find(":", 1, true) then bytes = { unpack(bytes, 13, 16) } end
    return string.char(unpack(bytes))
end
for _, case in ipairs({
    { "127.0.0.7", "127.0.0.7", true }, { "127.0.0.7", "127.0.0.8", false },
    { "::ffff:127.0.0.7", "127.0.0.7", true }, { "::1", "::ffff:0:0:9", true },
    { "::1", "0:0:0:1::1", false },
    -- An IPv6 /64 whose first four bytes spell an IPv4 address is another viewer than that address.
    { "7f00:7::", "127.0.0.7", false },
}) do
    check((addresses.viewer_key(binary(case[1])) == addresses.viewer_key(binary(case[2]))) == case[3],
        case[1] .. " and " .. case[2] .. " one viewer " .. tostring(case[3]))
end

if failures > 0 then os.exit(1) end
print("relay address rules: all cases pass")
