-- The relay's address rules, case by case (run with luajit from the player-host folder). Only
-- these tests may name addresses outside the loopback: nothing here connects anywhere.
package.path = "relay/?.lua;" .. package.path
local addresses = require "addresses"
local failures = 0

local function check(ok, what)
    if not ok then
        failures = failures + 1
        io.stderr:write("FAILED: " .. what .. "\n")
    end
end

-- Which addresses are not public, and why; nil: public, the relay connects by default.
for _, case in ipairs({
    { "8.8.8.8", nil }, { "1.1.1.1", nil }, { "172.15.255.255", nil }, { "172.32.0.0", nil },
    { "100.63.255.255", nil }, { "100.128.0.0", nil }, { "223.255.255.255", nil },
    { "127.0.0.1", "loopback" }, { "127.255.255.254", "loopback" }, { "0.0.0.0", "unspecified" },
    { "10.1.2.3", "private" }, { "172.16.0.1", "private" }, { "172.31.255.255", "private" },
    { "192.168.1.1", "private" }, { "100.64.0.1", "private" }, { "169.254.169.254", "link-local" },
    { "224.0.0.1", "multicast" }, { "239.255.255.250", "multicast" }, { "255.255.255.255", "reserved" },
    { "2001:4860:4860::8888", nil }, { "::1", "loopback" }, { "::", "unspecified" },
    { "fd12:3456::1", "private" }, { "fe80::1", "link-local" }, { "ff02::1", "multicast" },
    { "::ffff:127.0.0.1", "loopback" }, { "::ffff:10.0.0.1", "private" }, { "::ffff:8.8.8.8", nil },
    { "0:0:0:0:0:0:0:1", "loopback" },
}) do
    local bytes = addresses.parse(case[1])
    check(bytes ~= nil, case[1] .. " parses")
    if bytes then
        check(addresses.not_public(bytes) == case[2],
            case[1] .. " is " .. tostring(case[2]) .. ", got " .. tostring(addresses.not_public(bytes)))
    end
end

-- Not addresses: names and the loose forms some resolvers accept are never taken as literals.
for _, text in ipairs({ "localhost", "127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "256.0.0.1",
                        "1.2.3.4.5", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "" }) do
    check(addresses.parse(text) == nil, "'" .. text .. "' is no address literal")
end

-- Allow lists: ranges with optional ports, spaces or commas; an entry that is not one is named.
local list = assert(addresses.parse_allow_list("127.0.0.1:8080, 10.0.0.0/8 [::1]:9000,fd00::/8,192.168.1.7"))
for _, case in ipairs({
    { "127.0.0.1", 8080, true }, { "127.0.0.1", 8081, false }, { "10.200.1.1", 1, true },
    { "11.0.0.1", 80, false }, { "::1", 9000, true }, { "::1", 80, false }, { "fd00::5", 443, true },
    { "fe00::5", 443, false }, { "192.168.1.7", 443, true }, { "192.168.1.8", 443, false },
    { "::ffff:127.0.0.1", 8080, true },
}) do
    check(addresses.allowed_by(list, addresses.parse(case[1]), case[2]) == case[3],
        case[1] .. ":" .. case[2] .. " allowed " .. tostring(case[3]))
end
for _, text in ipairs({ "127.0.0.1:0", "127.0.0.1:65536", "10.0.0.0/33", "localhost", "[::1", "::1/129" }) do
    local parsed, bad = addresses.parse_allow_list("127.0.0.1 " .. text)
    check(parsed == nil and bad == text, "'" .. text .. "' is refused as an entry")
end
check(#assert(addresses.parse_allow_list("")) == 0, "an empty list allows nothing")

if failures > 0 then os.exit(1) end
print("relay address rules: all cases pass")
