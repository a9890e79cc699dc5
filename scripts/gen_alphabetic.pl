#!/usr/bin/env perl
# Writes core/quanta/alphabetic.cc: the ranges of code points from U+00AA
# upwards that have the Unicode Alphabetic property, from perl's own
# Unicode data. Run from the top of the repository when that data changes:
#     perl scripts/gen_alphabetic.pl > core/quanta/alphabetic.cc
use strict;
use warnings;
use Unicode::UCD;

my @ranges;
my $start;
for my $c (0xAA .. 0x10FFFF) {
    my $in = ($c < 0xD800 || $c > 0xDFFF) && chr($c) =~ /\p{Alphabetic}/;
    if ($in && !defined $start) { $start = $c; }
    if (!$in && defined $start) { push @ranges, [$start, $c - 1]; undef $start; }
}
push @ranges, [$start, 0x10FFFF] if defined $start;

my $version = Unicode::UCD::UnicodeVersion();
print <<"HEAD";
// The code points from U+00AA upwards with the Unicode Alphabetic property
// (Unicode $version), as sorted closed ranges. Written by
// scripts/gen_alphabetic.pl; do not edit by hand.
#include "quanta/alphabetic.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orvala {
namespace {

struct Range {
    uint32_t first, last;
};

constexpr Range kAlphabetic[] = {
HEAD
my $line = "   ";
for my $r (@ranges) {
    my $item = sprintf(" {0x%X, 0x%X},", @$r);
    if (length($line) + length($item) > 96) { print "$line\n"; $line = "   "; }
    $line .= $item;
}
print "$line\n" if $line ne "   ";
print <<'TAIL';
};

}  // namespace

bool is_alphabetic_from_aa(uint32_t code) {
    auto it = std::upper_bound(std::begin(kAlphabetic), std::end(kAlphabetic), code,
                               [](uint32_t c, const Range& r) { return c < r.first; });
    return it != std::begin(kAlphabetic) && code <= std::prev(it)->last;
}

}  // namespace orvala
TAIL
