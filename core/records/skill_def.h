/*
 * Names 212 distinct 16-bit skill ids, gathers them in one compile-time array, and tests whether
 * an id belongs to the small group whose attack broadcast leaves the attacker unanimated. The
 * constants come first because the array's initialiser can use only names already declared in the
 * class. The test relies on the numeric values of its ids, so renumbering a constant can change
 * its result as well as the id that is compared elsewhere.
 */
#pragma once
// Skill ids as the game server numbers them.

#include <array>
#include <cstdint>

// The class holds no state; its members are usable in constant expressions. The declarations are
// not in numeric order throughout, and the array copies their order, so a binary search over it
// would need a sorted copy first. The numbering has gaps as well, so an id lying between two
// constants need not be a declared one.
class SkillDef {
 public:
  // The lowest id declared. Zero is not among the constants, so a zero inside ALL would mean that
  // its initialiser list is shorter than its stated size.
  static constexpr std::uint16_t POISON = 1;
  static constexpr std::uint16_t METEORITE = 2;
  static constexpr std::uint16_t LIGHTNING = 3;
  static constexpr std::uint16_t FIRE_BALL = 4;
  static constexpr std::uint16_t FLAME = 5;
  static constexpr std::uint16_t TELEPORT = 6;
  static constexpr std::uint16_t ICE = 7;
  static constexpr std::uint16_t TWISTER = 8;
  static constexpr std::uint16_t EVIL_SPIRIT = 9;
  static constexpr std::uint16_t HELLFIRE = 10;
  static constexpr std::uint16_t POWER_WAVE = 11;
  static constexpr std::uint16_t AQUA_BEAM = 12;
  static constexpr std::uint16_t BLAST = 13;
  static constexpr std::uint16_t INFERNO = 14;
  static constexpr std::uint16_t MASS_TELEPORT = 15;
  static constexpr std::uint16_t MANA_SHIELD = 16;
  static constexpr std::uint16_t ENERGY_BALL = 17;
  static constexpr std::uint16_t DEFENSE = 18;
  static constexpr std::uint16_t FALLING_SLASH = 19;
  static constexpr std::uint16_t LUNGE = 20;
  static constexpr std::uint16_t UPPERCUT = 21;
  static constexpr std::uint16_t CYCLONE = 22;
  static constexpr std::uint16_t SLASH = 23;
  // Id 25 is not declared, so the numbering jumps from 24 to 26 here. A loop that counts from the
  // first id to the last would pass through such numbers; looping over ALL visits declared ids
  // alone.
  static constexpr std::uint16_t TRIPLE_SHOT = 24;
  // A separate id from BEGINNER_HEAL, 2007. Code that compares with this constant does not match
  // the beginner one, so a rule meant for both has to test both.
  static constexpr std::uint16_t HEAL = 26;
  static constexpr std::uint16_t GREATER_DEFENSE = 27;
  static constexpr std::uint16_t GREATER_DAMAGE = 28;
  // First of seven consecutive ids, 30 to 36, that end with SUMMON_SOLDIER. A range test over them
  // leaves out SUMMON (63), SUMMON_MONSTER (200) and SUMMON_SATYROS (432), which are numbered
  // elsewhere.
  static constexpr std::uint16_t SUMMON_GOBLIN = 30;
  static constexpr std::uint16_t SUMMON_STONE_GOLEM = 31;
  static constexpr std::uint16_t SUMMON_ASSASSIN = 32;
  static constexpr std::uint16_t SUMMON_ELITE_YETI = 33;
  static constexpr std::uint16_t SUMMON_DARK_KNIGHT = 34;
  static constexpr std::uint16_t SUMMON_BALI = 35;
  static constexpr std::uint16_t SUMMON_SOLDIER = 36;
  static constexpr std::uint16_t DECAY = 38;
  static constexpr std::uint16_t ICE_STORM = 39;
  static constexpr std::uint16_t NOVA = 40;
  static constexpr std::uint16_t TWISTING_SLASH = 41;
  static constexpr std::uint16_t RAGEFUL_BLOW = 42;
  static constexpr std::uint16_t DEATH_STAB = 43;
  static constexpr std::uint16_t CRESCENT_MOON_SLASH = 44;
  static constexpr std::uint16_t MANA_GLAIVE = 45;
  static constexpr std::uint16_t STARFALL = 46;
  static constexpr std::uint16_t IMPALE = 47;
  static constexpr std::uint16_t GREATER_FORTITUDE = 48;
  static constexpr std::uint16_t FIRE_BREATH = 49;
  static constexpr std::uint16_t FLAME_OF_EVIL = 50;
  static constexpr std::uint16_t ICE_ARROW = 51;
  static constexpr std::uint16_t PENETRATION = 52;
  static constexpr std::uint16_t FIRE_SLASH = 55;
  static constexpr std::uint16_t POWER_SLASH = 56;
  static constexpr std::uint16_t SPIRAL_SLASH = 57;
  // IsStaticSkill compares with this id on its own, because it lies far from the range 2017 to
  // 2020 that the function also accepts.
  static constexpr std::uint16_t COMBO = 59;
  static constexpr std::uint16_t FORCE = 60;
  static constexpr std::uint16_t FIRE_BURST = 61;
  static constexpr std::uint16_t EARTHQUAKE = 62;
  static constexpr std::uint16_t SUMMON = 63;
  static constexpr std::uint16_t CRITICAL_DAMAGE = 64;
  static constexpr std::uint16_t ELECTRIC_SPARK = 65;
  static constexpr std::uint16_t FORCE_WAVE = 66;
  // The matching cancel id is the next number, 68. INVISIBILITY and CANCEL_INVISIBILITY are paired
  // in the same way, as 70 and 71, but CANCEL_MAGIC follows at 72 with MANA_RAYS after it, so
  // adding one is no general rule for finding a cancel skill.
  static constexpr std::uint16_t STERN = 67;
  static constexpr std::uint16_t CANCEL_STERN = 68;
  static constexpr std::uint16_t SWELL_MANA = 69;
  static constexpr std::uint16_t INVISIBILITY = 70;
  static constexpr std::uint16_t CANCEL_INVISIBILITY = 71;
  static constexpr std::uint16_t CANCEL_MAGIC = 72;
  static constexpr std::uint16_t MANA_RAYS = 73;
  static constexpr std::uint16_t FIRE_BLAST = 74;
  static constexpr std::uint16_t PLASMA_STORM = 76;
  static constexpr std::uint16_t INFINITY_ARROW = 77;
  static constexpr std::uint16_t FIRE_SCREAM = 78;
  // Despite its name, this id is not accepted by IsStaticSkill: 79 is neither COMBO nor inside
  // 2017 to 2020. The same holds for EXPLOSION (223), BRECHE_EXPLOSION (280) and
  // MAGIC_PIN_EXPLOSION (281).
  static constexpr std::uint16_t FIRE_SCREAM_EXPLOSION = 79;
  // The numbering jumps from 79 to 200 here; no constant has a value between them.
  static constexpr std::uint16_t SUMMON_MONSTER = 200;
  static constexpr std::uint16_t MAGIC_IMMUNITY = 201;
  static constexpr std::uint16_t PHYSICAL_IMMUNITY = 202;
  static constexpr std::uint16_t SPELL_OF_PROTECTION = 210;
  static constexpr std::uint16_t SPELL_OF_RESTRICTION = 211;
  static constexpr std::uint16_t SPELL_OF_PURSUIT = 212;
  static constexpr std::uint16_t FREEZE_TIME = 213;
  static constexpr std::uint16_t DRAIN_LIFE = 214;
  static constexpr std::uint16_t CHAIN_LIGHTNING = 215;
  static constexpr std::uint16_t DAMAGE_REFLECTION = 217;
  // Distinct from BERSERKER_I, which is 722.
  static constexpr std::uint16_t BERSERKER = 218;
  static constexpr std::uint16_t SLEEP = 219;
  static constexpr std::uint16_t WEAKNESS = 221;
  static constexpr std::uint16_t INNOVATION = 222;
  static constexpr std::uint16_t EXPLOSION = 223;
  static constexpr std::uint16_t REQUIEM = 224;
  static constexpr std::uint16_t POLLUTION = 225;
  static constexpr std::uint16_t LIGHTNING_SHOCK = 230;
  static constexpr std::uint16_t STRIKE_OF_DESTRUCTION = 232;
  static constexpr std::uint16_t EXPANSION_OF_WIZARDY = 233;
  static constexpr std::uint16_t RECOVERY = 234;
  static constexpr std::uint16_t MULTI_SHOT = 235;
  static constexpr std::uint16_t FLAME_STRIKE = 236;
  static constexpr std::uint16_t GIGANTIC_STORM = 237;
  static constexpr std::uint16_t CHAOTIC_DISEIER = 238;
  // The ids 240 to 247 that follow this number are declared much further down, starting with
  // MAGIC_SHOT, so look there before taking a number that seems free.
  static constexpr std::uint16_t DOPPELGANGER_SUICIDE = 239;
  // The lowest declared id that does not fit in one byte. Narrowed to 8 bits, 260 becomes 4, which
  // is FIRE_BALL, so ids must be kept in at least 16 bits.
  static constexpr std::uint16_t LARGE_RING_BLOWER = 260;
  static constexpr std::uint16_t UPPER_BEAST = 261;
  static constexpr std::uint16_t CHAIN_DRIVE = 262;
  static constexpr std::uint16_t DARK_SIDE = 263;
  static constexpr std::uint16_t DRAGON_ROAR = 264;
  static constexpr std::uint16_t DRAGON_SLAYER = 265;
  static constexpr std::uint16_t RED_ARMOR_IGNORE = 266;
  static constexpr std::uint16_t FITNESS = 267;
  static constexpr std::uint16_t DEFENSE_SUCCESS_RATE = 268;
  static constexpr std::uint16_t CHARGE = 269;
  static constexpr std::uint16_t PHOENIX_SHOT = 270;
  static constexpr std::uint16_t SPIN_STEP = 271;
  static constexpr std::uint16_t CIRCLE_SHIELD = 272;
  static constexpr std::uint16_t OBSIDIAN = 273;
  // Its explosion is 281, seven higher, while BRECHE at 279 has its explosion right after it at
  // 280.
  static constexpr std::uint16_t MAGIC_PIN = 274;
  static constexpr std::uint16_t CLASH = 275;
  static constexpr std::uint16_t HARSH_STRIKE = 276;
  static constexpr std::uint16_t SHINING_PEAK = 277;
  static constexpr std::uint16_t WRATH = 278;
  static constexpr std::uint16_t BRECHE = 279;
  static constexpr std::uint16_t BRECHE_EXPLOSION = 280;
  static constexpr std::uint16_t MAGIC_PIN_EXPLOSION = 281;
  static constexpr std::uint16_t SPIRIT_HOOK = 282;
  static constexpr std::uint16_t MAGIC_ARROW = 283;
  static constexpr std::uint16_t PLASMA_BALL = 284;
  static constexpr std::uint16_t LIGHTNING_STORM = 285;
  // Distinct from BURST, which is 700.
  static constexpr std::uint16_t BURST_RW = 286;
  static constexpr std::uint16_t HASTE_RW = 287;
  static constexpr std::uint16_t DEATHSIDE = 288;
  static constexpr std::uint16_t DARKNESS = 289;
  static constexpr std::uint16_t ELITE_MONSTER = 291;
  static constexpr std::uint16_t SWORD_INERTIA = 292;
  static constexpr std::uint16_t BAT_FLOCK = 293;
  static constexpr std::uint16_t PIERCE_ATTACK = 294;
  static constexpr std::uint16_t DETECTION = 295;
  static constexpr std::uint16_t DEMOLISH = 297;
  static constexpr std::uint16_t BLOOD_STORM = 344;
  static constexpr std::uint16_t CURE = 425;
  static constexpr std::uint16_t PARTY_HEALING = 426;
  static constexpr std::uint16_t POISON_ARROW = 427;
  static constexpr std::uint16_t BLESS = 430;
  static constexpr std::uint16_t SUMMON_SATYROS = 432;
  static constexpr std::uint16_t NIGHT = 461;
  static constexpr std::uint16_t EARTH_PRISON = 495;
  static constexpr std::uint16_t BLOOD_HOWLING = 565;
  static constexpr std::uint16_t RUSH = 631;
  static constexpr std::uint16_t ILLUSION = 642;
  static constexpr std::uint16_t SHADOW_STEP = 651;
  static constexpr std::uint16_t EVASION = 652;
  static constexpr std::uint16_t PARALYZE = 661;
  static constexpr std::uint16_t BURST = 700;
  static constexpr std::uint16_t IMMUNE_I = 720;
  static constexpr std::uint16_t IMMUNE_II = 721;
  static constexpr std::uint16_t BERSERKER_I = 722;
  static constexpr std::uint16_t FIRE_BLOW = 723;
  // METEOR_STRIKE_2 is a separate id, 734, so a comparison with this constant does not cover it.
  static constexpr std::uint16_t METEOR_STRIKE = 724;
  static constexpr std::uint16_t METEOR_STORM = 725;
  static constexpr std::uint16_t SOUL_SEEKER = 726;
  static constexpr std::uint16_t FOCUS_SHOT = 727;
  static constexpr std::uint16_t FIRE_BEAST = 729;
  static constexpr std::uint16_t AQUA_BEAST = 730;
  // ICE_BLOOD comes before FIRE_BLOOD here, 731 and 732, but their explosions are in the opposite
  // order: FIRE_BLOOD_EXPLOSION is 2018 and ICE_BLOOD_EXPLOSION 2019. An explosion id therefore
  // cannot be found by adding a fixed offset to the skill id.
  static constexpr std::uint16_t ICE_BLOOD = 731;
  static constexpr std::uint16_t FIRE_BLOOD = 732;
  static constexpr std::uint16_t DARK_BLAST = 733;
  static constexpr std::uint16_t METEOR_STRIKE_2 = 734;
  static constexpr std::uint16_t WIND_SOUL = 737;
  static constexpr std::uint16_t DARK_PHOENIX_SHOT = 739;
  static constexpr std::uint16_t ARCHANGELS_WILL = 740;
  static constexpr std::uint16_t SWORD_WRATH = 1500;
  static constexpr std::uint16_t SWORD_BLOW = 1501;
  static constexpr std::uint16_t STRONG_BELIEF = 1502;
  static constexpr std::uint16_t SOLID_PROTECTION = 1503;
  // The values step back from 1503 to 1125 here, the first place where declaration order departs
  // from numeric order.
  static constexpr std::uint16_t POISON_STORM = 1125;
  static constexpr std::uint16_t FROZEN_SLAYER = 1126;
  static constexpr std::uint16_t BLOODYING_HIT = 1127;
  static constexpr std::uint16_t DARK_PLASMA = 2001;
  static constexpr std::uint16_t ICE_BREAKER = 2002;
  static constexpr std::uint16_t ICE_BLAST = 2003;
  static constexpr std::uint16_t DEATH_FIRE = 2004;
  static constexpr std::uint16_t BURSTING_FLARE = 2005;
  static constexpr std::uint16_t DEATH_ICE = 2006;
  // The numbers 2007 to 2011 skipped before this line belong to the beginner skills declared
  // below.
  static constexpr std::uint16_t CHAOS_BLADE = 2012;
  static constexpr std::uint16_t HAVOK_SPEAR = 2013;
  static constexpr std::uint16_t SPIRAL_CHARGE = 2014;
  static constexpr std::uint16_t CRASH_CHARGE = 2015;
  static constexpr std::uint16_t ELEMENTAL_CHARGE = 2016;
  // Lower bound of the range in IsStaticSkill. The four explosions must stay consecutive, and a
  // new skill given a number inside 2017 to 2020 would be accepted by that test too.
  static constexpr std::uint16_t CHAOS_BLADE_EXPLOSION = 2017;
  static constexpr std::uint16_t FIRE_BLOOD_EXPLOSION = 2018;
  static constexpr std::uint16_t ICE_BLOOD_EXPLOSION = 2019;
  // Upper bound of the same range, included in it. It is seven above HAVOK_SPEAR (2013), whereas
  // CHAOS_BLADE_EXPLOSION is five above CHAOS_BLADE (2012).
  static constexpr std::uint16_t HAVOK_SPEAR_EXPLOSION = 2020;
  // One past the range, so IsStaticSkill returns false for 2021.
  static constexpr std::uint16_t FIXED_FIRE = 2021;
  // The values step back again, from 2021 to 240, and this run ends at 247.
  static constexpr std::uint16_t MAGIC_SHOT = 240;
  static constexpr std::uint16_t SHINING_BIRD = 241;
  static constexpr std::uint16_t FIERCE_DRAGON = 242;
  static constexpr std::uint16_t SPEAR_STORM = 243;
  static constexpr std::uint16_t REFLECTION_BARRIER = 244;
  static constexpr std::uint16_t ORB_BURST = 245;
  static constexpr std::uint16_t UNLEASHED_ORB = 246;
  static constexpr std::uint16_t ULTIMATE_FORCE = 247;
  // First of five beginner ids, 2007 to 2011. They have no common distance from their namesakes:
  // HEAL is 26, a difference of 1981, while GREATER_DEFENSE is 27 and its beginner form 2009, a
  // difference of 1982.
  static constexpr std::uint16_t BEGINNER_HEAL = 2007;
  static constexpr std::uint16_t BEGINNER_RECOVERY = 2008;
  static constexpr std::uint16_t BEGINNER_GREATER_DEFENSE = 2009;
  static constexpr std::uint16_t BEGINNER_GREATER_DAMAGE = 2010;
  static constexpr std::uint16_t BEGINNER_BLESS = 2011;
  // Id 2022 is not declared; the run from here to ILLUSION_BLADE has no gaps.
  static constexpr std::uint16_t RAINING_ARROW = 2023;
  static constexpr std::uint16_t AGILITY_BOOSTER = 2024;
  static constexpr std::uint16_t HOLY_BOLT = 2025;
  static constexpr std::uint16_t GREATER_ELEMENTAL_DAMAGE = 2026;
  static constexpr std::uint16_t GREATER_ELEMENTAL_DEFENSE = 2027;
  static constexpr std::uint16_t CHARGE_SLASH = 2028;
  static constexpr std::uint16_t WIND_GLAIVE = 2029;
  static constexpr std::uint16_t BLADE_STORM = 2030;
  static constexpr std::uint16_t ILLUSION_AVATAR = 2031;
  // The highest id declared. A constant added after it must also be listed in ALL and the array
  // size raised from 212: too many initialisers do not compile, but too few do, and leave zeros at
  // the end.
  static constexpr std::uint16_t ILLUSION_BLADE = 2032;

  // Every id above, in declaration order.
  static constexpr std::array<std::uint16_t, 212> ALL{
      POISON, METEORITE, LIGHTNING, FIRE_BALL, FLAME, TELEPORT, ICE, TWISTER, EVIL_SPIRIT, HELLFIRE,
      POWER_WAVE, AQUA_BEAM, BLAST, INFERNO, MASS_TELEPORT, MANA_SHIELD, ENERGY_BALL, DEFENSE,
      FALLING_SLASH, LUNGE, UPPERCUT, CYCLONE, SLASH, TRIPLE_SHOT, HEAL, GREATER_DEFENSE,
      GREATER_DAMAGE, SUMMON_GOBLIN, SUMMON_STONE_GOLEM, SUMMON_ASSASSIN, SUMMON_ELITE_YETI,
      SUMMON_DARK_KNIGHT, SUMMON_BALI, SUMMON_SOLDIER, DECAY, ICE_STORM, NOVA, TWISTING_SLASH,
      RAGEFUL_BLOW, DEATH_STAB, CRESCENT_MOON_SLASH, MANA_GLAIVE, STARFALL, IMPALE,
      GREATER_FORTITUDE, FIRE_BREATH, FLAME_OF_EVIL, ICE_ARROW, PENETRATION, FIRE_SLASH,
      POWER_SLASH, SPIRAL_SLASH, COMBO, FORCE, FIRE_BURST, EARTHQUAKE, SUMMON, CRITICAL_DAMAGE,
      ELECTRIC_SPARK, FORCE_WAVE, STERN, CANCEL_STERN, SWELL_MANA, INVISIBILITY,
      CANCEL_INVISIBILITY, CANCEL_MAGIC, MANA_RAYS, FIRE_BLAST, PLASMA_STORM, INFINITY_ARROW,
      FIRE_SCREAM, FIRE_SCREAM_EXPLOSION, SUMMON_MONSTER, MAGIC_IMMUNITY, PHYSICAL_IMMUNITY,
      SPELL_OF_PROTECTION, SPELL_OF_RESTRICTION, SPELL_OF_PURSUIT, FREEZE_TIME, DRAIN_LIFE,
      CHAIN_LIGHTNING, DAMAGE_REFLECTION, BERSERKER, SLEEP, WEAKNESS, INNOVATION, EXPLOSION,
      REQUIEM, POLLUTION, LIGHTNING_SHOCK, STRIKE_OF_DESTRUCTION, EXPANSION_OF_WIZARDY, RECOVERY,
      MULTI_SHOT, FLAME_STRIKE, GIGANTIC_STORM, CHAOTIC_DISEIER, DOPPELGANGER_SUICIDE,
      LARGE_RING_BLOWER, UPPER_BEAST, CHAIN_DRIVE, DARK_SIDE, DRAGON_ROAR, DRAGON_SLAYER,
      RED_ARMOR_IGNORE, FITNESS, DEFENSE_SUCCESS_RATE, CHARGE, PHOENIX_SHOT, SPIN_STEP,
      CIRCLE_SHIELD, OBSIDIAN, MAGIC_PIN, CLASH, HARSH_STRIKE, SHINING_PEAK, WRATH, BRECHE,
      BRECHE_EXPLOSION, MAGIC_PIN_EXPLOSION, SPIRIT_HOOK, MAGIC_ARROW, PLASMA_BALL, LIGHTNING_STORM,
      BURST_RW, HASTE_RW, DEATHSIDE, DARKNESS, ELITE_MONSTER, SWORD_INERTIA, BAT_FLOCK,
      PIERCE_ATTACK, DETECTION, DEMOLISH, BLOOD_STORM, CURE, PARTY_HEALING, POISON_ARROW, BLESS,
      SUMMON_SATYROS, NIGHT, EARTH_PRISON, BLOOD_HOWLING, RUSH, ILLUSION, SHADOW_STEP, EVASION,
      PARALYZE, BURST, IMMUNE_I, IMMUNE_II, BERSERKER_I, FIRE_BLOW, METEOR_STRIKE, METEOR_STORM,
      SOUL_SEEKER, FOCUS_SHOT, FIRE_BEAST, AQUA_BEAST, ICE_BLOOD, FIRE_BLOOD, DARK_BLAST,
      METEOR_STRIKE_2, WIND_SOUL, DARK_PHOENIX_SHOT, ARCHANGELS_WILL, SWORD_WRATH, SWORD_BLOW,
      STRONG_BELIEF, SOLID_PROTECTION, POISON_STORM, FROZEN_SLAYER, BLOODYING_HIT, DARK_PLASMA,
      ICE_BREAKER, ICE_BLAST, DEATH_FIRE, BURSTING_FLARE, DEATH_ICE, CHAOS_BLADE, HAVOK_SPEAR,
      SPIRAL_CHARGE, CRASH_CHARGE, ELEMENTAL_CHARGE, CHAOS_BLADE_EXPLOSION, FIRE_BLOOD_EXPLOSION,
      ICE_BLOOD_EXPLOSION, HAVOK_SPEAR_EXPLOSION, FIXED_FIRE, MAGIC_SHOT, SHINING_BIRD,
      FIERCE_DRAGON, SPEAR_STORM, REFLECTION_BARRIER, ORB_BURST, UNLEASHED_ORB, ULTIMATE_FORCE,
      BEGINNER_HEAL, BEGINNER_RECOVERY, BEGINNER_GREATER_DEFENSE, BEGINNER_GREATER_DAMAGE,
      BEGINNER_BLESS, RAINING_ARROW, AGILITY_BOOSTER, HOLY_BOLT, GREATER_ELEMENTAL_DAMAGE,
      GREATER_ELEMENTAL_DEFENSE, CHARGE_SLASH, WIND_GLAIVE, BLADE_STORM, ILLUSION_AVATAR,
      ILLUSION_BLADE,
  };

  // Skills whose attack broadcast does not animate the attacker: COMBO and
  // the four explosion follow-ups. Compares the low 16 bits of the id.
  static constexpr bool IsStaticSkill(std::int32_t id) {
    // Conversion to an unsigned 16-bit type keeps the value modulo 65536, so 65595 becomes 59 and
    // matches COMBO, and a negative id such as -65477 becomes 59 as well. Values from 0 to 65535
    // pass unchanged.
    const auto skill = static_cast<std::uint16_t>(id);
    // Both ends of the range count: 2017 and 2020 give true, 2016 and 2021 give false.
    return skill == COMBO || (skill >= CHAOS_BLADE_EXPLOSION && skill <= HAVOK_SPEAR_EXPLOSION);
  }
};
