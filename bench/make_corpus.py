#!/usr/bin/env python3
"""Writes a benchmark corpus of .ltx files into a directory.

Two shapes:

  weapons   (--megabytes N): weapon files of 100-300 KB shaped like a game's
            weapon definitions: hundreds of key lines with aligned '=' and
            trailing ';' comments, CP1251 text in comments, CR LF line ends,
            weapons inheriting from parents in an include-only file
            (base.ltx) and from earlier sections of their own file, and a
            share of sections that are no weapons (hud, sounds, ammo).
  sections  (--sections N): about N small sections and no weapon at all,
            1000 sections a file (--sections-per-file), so that every file
            is restored unchanged.
  users     (--files N --kilobytes K): the weapons shape at the size users
            live at: N weapon files of about K KB in all, with smaller
            weapons (fewer key lines), including the same base.ltx.

The directory receives the files, the tool's settings file (velkinor.ltx,
with --num-sections) and args.txt, the tool's arguments, one a line. The
output depends only on the arguments (a fixed seed).
"""

import argparse
import os
import random

CRLF = "\r\n"
TARGET_FILE_MIN = 100 * 1024
TARGET_FILE_MAX = 300 * 1024

# Comment text in CP1251, as Russian game data has it.
COMMENTS_RU = [
    "разброс при стрельбе", "вес в инвентаре", "цена у торговца",
    "скорость пули, м/с", "износ за выстрел", "звук выстрела",
    "не трогать без нужды", "подобрано по балансу", "для прицела",
    "модификация оружейника", "настройка отдачи", "положение в руках",
]
COMMENTS_EN = [
    "degrees", "kg", "roubles", "m/s", "per shot", "see base", "tuned",
    "hud only", "scope", "recoil", "from the patch", "do not change",
]

WEAPON_KEYS = [
    "cost", "inv_weight", "inv_name", "inv_name_short", "description",
    "inv_grid_width", "inv_grid_height", "inv_grid_x", "inv_grid_y",
    "ammo_class", "ammo_elapsed", "ammo_limit", "ammo_current",
    "hit_power", "hit_impulse", "hit_type", "fire_distance", "bullet_speed",
    "rpm", "rpm_empty_click", "misfire_probability", "misfire_condition_k",
    "condition_shot_dec", "condition_queue_shot_dec", "cam_relax_speed",
    "cam_dispersion", "cam_dispersion_inc", "cam_dispersion_frac",
    "cam_max_angle", "cam_max_angle_horz", "cam_step_angle_horz",
    "zoom_cam_relax_speed", "zoom_cam_dispersion", "zoom_cam_max_angle",
    "fire_dispersion_condition_factor", "PDM_disp_base", "PDM_disp_vel_factor",
    "PDM_disp_accel_factor", "PDM_crouch", "PDM_crouch_no_acc",
    "scope_status", "silencer_status", "grenade_launcher_status",
    "scope_zoom_factor", "scope_texture", "scope_x", "scope_y",
    "silencer_name", "silencer_x", "silencer_y", "grenade_launcher_x",
    "visual", "position", "orientation", "fire_point", "fire_point2",
    "shell_point", "shell_dir", "shell_particles", "flame_particles",
    "smoke_particles", "light_color", "light_range", "light_var_color",
    "light_var_range", "light_time", "slot", "animation_slot", "hand_dependence",
    "single_handed", "default_to_ruck", "sprint_allowed", "startup_ammo",
    "strap_position", "strap_orientation", "strap_bone0", "strap_bone1",
    "ph_mass", "kind", "sound_obj_type", "hud", "control_inertion_factor",
    "crosshair_inertion", "zoom_rotate_time", "use_aim_bullet",
    "time_to_aim", "max_radius", "upgrades", "installed_upgrades",
    "upgrade_scheme", "weapon_class", "holder_range_modifier",
    "holder_fov_modifier", "bullet_speed_factor", "tracers", "tracers_color_ID",
]
HUD_KEYS = [
    "hands_position", "hands_orientation", "item_position", "item_orientation",
    "aim_hud_offset_pos", "aim_hud_offset_rot", "gl_hud_offset_pos",
    "gl_hud_offset_rot", "fire_point", "fire_point2", "fire_bone", "shell_point",
    "shell_bone", "lean_hud_offset_pos", "lean_hud_offset_rot", "anm_idle",
    "anm_idle_aim", "anm_idle_sprint", "anm_idle_moving", "anm_reload",
    "anm_reload_empty", "anm_show", "anm_hide", "anm_shots", "anm_bore",
    "item_visual", "attach_place_idx", "freelook_z_offset_mul", "collimator",
]
SOUND_KEYS = [
    "snd_draw", "snd_holster", "snd_shoot", "snd_shoot1", "snd_shoot2",
    "snd_shoot3", "snd_empty", "snd_reload", "snd_reload_empty",
    "snd_shoot_actor", "snd_silncer_shot", "snd_silncer_shot_actor",
    "snd_close", "snd_open", "snd_switch", "snd_aim_start", "snd_aim_end",
]


def numbered(keys, counts):
    """The key list, plus numbered copies so that a weapon has hundreds."""
    out = list(keys)
    for i in range(1, counts + 1):
        out.extend(f"{k}_{i}" for k in keys)
    return out


ALL_WEAPON_KEYS = numbered(WEAPON_KEYS, 4)  # 485 names
ALL_HUD_KEYS = numbered(HUD_KEYS, 3)
ALL_SOUND_KEYS = numbered(SOUND_KEYS, 1)

PARENTS = ["weapon_base_rifle", "weapon_base_pistol", "weapon_base_shotgun",
           "weapon_base_sniper", "weapon_base_smg"]


def value_for(rng, key):
    r = rng.random()
    if key.startswith(("snd_", "anm_")):
        return f"weapons\\{key}_{rng.randrange(1000)}, 0, 0, {rng.randrange(3)}"
    if key.endswith(("position", "orientation", "_pos", "_rot", "point", "point2", "_dir")):
        return ", ".join(f"{rng.uniform(-1, 1):.6f}" for _ in range(3))
    if r < 0.45:
        return f"{rng.uniform(0, 100):.{rng.randrange(1, 6)}f}"
    if r < 0.7:
        return str(rng.randrange(0, 5000))
    if r < 0.85:
        return f"{key}_{rng.randrange(100)}"
    return ", ".join(f"{rng.uniform(0, 2):.2f}" for _ in range(rng.randrange(2, 5)))


def comment_for(rng):
    r = rng.random()
    if r < 0.55:
        return ""
    if r < 0.8:
        return rng.choice(COMMENTS_RU)
    return rng.choice(COMMENTS_EN)


def key_line(rng, key, value, name_col=32, value_col=64):
    """One key line: '=' aligned at `name_col`, the comment at `value_col`."""
    line = f"{key:<{name_col - 1}}= {value}"
    comment = comment_for(rng)
    if comment:
        line = f"{line:<{value_col}}; {comment}"
    return line


def key_block(rng, keys, count):
    """`count` key lines drawn in order from `keys`, with topic comments."""
    picked = sorted(rng.sample(range(len(keys)), min(count, len(keys))))
    lines = []
    for n, i in enumerate(picked):
        if n % 40 == 0 and n > 0:
            lines.append("")
            lines.append(f";--- {rng.choice(COMMENTS_RU)} ---")
        key = keys[i]
        lines.append(key_line(rng, key, value_for(rng, key)))
    return lines


def weapon_group(rng, prefix, number, weapon_keys=(200, 400)):
    """A weapon with its hud, sounds and sometimes a modification and ammo."""
    name = f"wpn_{prefix}_{number:03d}"
    parent = rng.choice(PARENTS)
    lines = [f"[{name}]:{parent}, identity_immunities" + rng.choice(["", "   ; " + rng.choice(COMMENTS_RU)])]
    if rng.random() < 0.7:
        lines.append(key_line(rng, "ammo_mag_size", str(rng.choice([5, 8, 10, 20, 30, 45]))))
    lines.append(key_line(rng, "fire_dispersion_base", f"{rng.uniform(0.05, 1.5):.3f}"))
    lines += key_block(rng, ALL_WEAPON_KEYS, rng.randrange(*weapon_keys))
    lines.append("")
    lines.append(f"[{name}_hud]:hud_base")
    lines += key_block(rng, ALL_HUD_KEYS, rng.randrange(40, 90))
    lines.append("")
    lines.append(f"[{name}_sounds]")
    lines += key_block(rng, ALL_SOUND_KEYS, rng.randrange(15, 34))
    lines.append("")
    if rng.random() < 0.5:
        # A modification: inherits from the weapon above, in the same file.
        lines.append(f"[{name}_m1]:{name}           ; {rng.choice(COMMENTS_RU)}")
        lines.append(key_line(rng, "fire_dispersion_base", f"{rng.uniform(0.05, 1.5):.3f}"))
        lines += key_block(rng, ALL_WEAPON_KEYS, rng.randrange(10, 40))
        lines.append("")
    if rng.random() < 0.3:
        lines.append(f"[ammo_{prefix}_{number:03d}]")
        lines.append(key_line(rng, "ammo_mag_size", "0"))
        lines.append(key_line(rng, "box_size", str(rng.randrange(10, 60))))
        lines += key_block(rng, ALL_WEAPON_KEYS[:40], 20)
        lines.append("")
    return lines


def encode(lines):
    return (CRLF.join(lines) + CRLF).encode("cp1251")


def base_file(rng):
    """The include-only parents of every weapon."""
    lines = [f"; {rng.choice(COMMENTS_RU)}", "", "[identity_immunities]"]
    lines += [key_line(rng, f"{k}_immunity", "1.0") for k in
              ["burn", "strike", "shock", "wound", "radiation", "telepatic",
               "chemical_burn", "explosion", "fire_wound"]]
    lines += ["", "[hud_base]"] + key_block(rng, ALL_HUD_KEYS, 30) + [""]
    lines += ["[weapon_base]"] + key_block(rng, ALL_WEAPON_KEYS, 120)
    lines.append(key_line(rng, "ammo_mag_size", "0"))
    lines.append("")
    for parent in PARENTS:
        lines.append(f"[{parent}]:weapon_base")
        lines.append(key_line(rng, "ammo_mag_size", str(rng.choice([8, 20, 30]))))
        lines.append(key_line(rng, "fire_dispersion_base", f"{rng.uniform(0.1, 1):.2f}"))
        lines += key_block(rng, ALL_WEAPON_KEYS, 60)
        lines.append("")
    return encode(lines)


def weapon_file(rng, index, target=None, weapon_keys=(200, 400)):
    if target is None:
        target = rng.randrange(TARGET_FILE_MIN, TARGET_FILE_MAX)
    prefix = f"f{index:05d}"
    lines = [f"; {rng.choice(COMMENTS_RU)}", f"; file {index}", ""]
    size = 0
    number = 0
    while size < target:
        group = weapon_group(rng, prefix, number, weapon_keys)
        size += sum(len(line) + 2 for line in group)
        lines += group
        number += 1
    return encode(lines)


def item_file(rng, index, count):
    """`count` small sections that are no weapons."""
    lines = [f"; {rng.choice(COMMENTS_RU)}", ""]
    for n in range(count):
        name = f"item_{index:04d}_{n:04d}"
        if n > 0 and rng.random() < 0.3:
            header = f"[{name}]:item_{index:04d}_{n - 1:04d}"
        else:
            header = f"[{name}]:item_base"
        lines.append(header)
        for key in rng.sample(WEAPON_KEYS[:30], rng.randrange(2, 6)):
            lines.append(key_line(rng, key, value_for(rng, key), 20, 40))
        lines.append("")
    return encode(lines)


def settings_file(num_sections):
    return encode(["[velkinor]",
                   "suffix_format     = _v%d",
                   f"num_sections      = {num_sections}",
                   "dispersion_factor = 0.5"])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def make_weapons(out, megabytes, rng):
    total = write(os.path.join(out, "base.ltx"), base_file(rng))
    names = []
    index = 0
    while total < megabytes * 1024 * 1024:
        name = f"w_{index:05d}.ltx"
        total += write(os.path.join(out, name), weapon_file(rng, index))
        names.append(name)
        index += 1
    return ["--include=base.ltx"] + names


def make_users(out, files, kilobytes, rng):
    """`files` weapon files of about `kilobytes` KB in all after the same base
    file: one weapon group a file, its key count chosen to fill the size."""
    total = write(os.path.join(out, "base.ltx"), base_file(rng))
    names = []
    for index in range(files):
        name = f"w_{index:05d}.ltx"
        # Key lines of ~50 bytes; the hud and sound sections take ~5 KB.
        left = (kilobytes * 1024 - total) // (files - index)
        keys = max(10, (left - 6000) // 50)
        total += write(os.path.join(out, name), weapon_file(rng, index, 1, (keys, keys + 1)))
        names.append(name)
    return ["--include=base.ltx"] + names


def make_sections(out, sections, per_file, rng):
    base = encode(["[item_base]", key_line(rng, "cost", "10", 20, 40),
                   key_line(rng, "inv_weight", "0.1", 20, 40)])
    write(os.path.join(out, "base.ltx"), base)
    names = []
    index = 0
    while sections > 0:
        count = min(per_file, sections)
        name = f"items_{index:04d}.ltx"
        write(os.path.join(out, name), item_file(rng, index, count))
        names.append(name)
        sections -= count
        index += 1
    return ["--include=base.ltx"] + names


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="directory to create")
    shape = parser.add_mutually_exclusive_group(required=True)
    shape.add_argument("--megabytes", type=int, help="weapon corpus of about this size (1-256)")
    shape.add_argument("--sections", type=int, help="corpus of this many small sections")
    shape.add_argument("--files", type=int, help="users corpus of this many weapon files")
    parser.add_argument("--kilobytes", type=int, default=450,
                        help="size of the users corpus in all (default 450)")
    parser.add_argument("--sections-per-file", type=int, default=1000,
                        help="sections a file in the sections corpus (default 1000)")
    parser.add_argument("--num-sections", type=int, default=4,
                        help="num_sections in the settings file (default 4)")
    parser.add_argument("--seed", type=int, default=6)
    args = parser.parse_args()
    if args.megabytes is not None and not 1 <= args.megabytes <= 256:
        parser.error("--megabytes must be from 1 to 256")
    if args.sections_per_file < 1:
        parser.error("--sections-per-file must be at least 1")
    os.makedirs(args.out)
    rng = random.Random(args.seed)
    if args.megabytes is not None:
        arguments = make_weapons(args.out, args.megabytes, rng)
    elif args.files is not None:
        arguments = make_users(args.out, args.files, args.kilobytes, rng)
    else:
        arguments = make_sections(args.out, args.sections, args.sections_per_file, rng)
    write(os.path.join(args.out, "velkinor.ltx"), settings_file(args.num_sections))
    with open(os.path.join(args.out, "args.txt"), "w") as f:
        f.write("\n".join(arguments) + "\n")


if __name__ == "__main__":
    main()
