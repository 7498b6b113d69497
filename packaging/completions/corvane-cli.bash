# bash completion for corvane-cli

_corvane_cli() {
  local cur prev words cword
  _init_completion -n : || return  # keep virtual:DIR one word

  local commands="info flip convert checksum hash verify resize patch makepatch title delete
    compress decompress send receive ports save settings"
  local common="--yes --no --backup --no-backup --help"

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${words[1]}

  # Values of the options before the word at hand.
  case $prev in
    --to | --from)
      if [[ $command == save ]]; then
        COMPREPLY=($(compgen -W "cart pj64 mupen64plus retroarch retroarch-parallel" -- "$cur"))
      elif [[ $prev == --to ]]; then
        COMPREPLY=($(compgen -W "v64 z64 n64" -- "$cur"))
      fi
      return ;;
    --type) COMPREPLY=($(compgen -W "eeprom4k eeprom16k sram256k sram768k flash1m sram1m cpak" -- "$cur")); return ;;
    --image | --out) _filedir; return ;;
    --format) COMPREPLY=($(compgen -W "bps ips" -- "$cur")); return ;;
    --bios) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")); return ;;
    --level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    --size) COMPREPLY=($(compgen -W "64 128 192 256" -- "$cur")); return ;;
    --mbit) COMPREPLY=($(compgen -W "8 16 32 64 96 128 256" -- "$cur")); return ;;
    --save-type) COMPREPLY=($(compgen -W "none eeprom4k eeprom16k sram flashram sram768k sram1m" -- "$cur")); return ;;
    --tv) COMPREPLY=($(compgen -W "ntsc pal mpal" -- "$cur")); return ;;
    --port | --check)
      local ports="0x378 0x278 0x3BC 0x1BC virtual: bridge: sc64 sc64: ed64 ed64: 64drive"
      if [[ $cur == virtual:* || $cur == bridge:* || $cur == sc64:* || $cur == ed64:* ]]; then
        local scheme=${cur%%:*}: path=${cur#*:}
        COMPREPLY=($(compgen -f -- "$path"))
        COMPREPLY=("${COMPREPLY[@]/#/$scheme}")
        __ltrim_colon_completions "$cur"
        compopt -o nospace
      else
        COMPREPLY=($(compgen -W "$ports" -- "$cur") $(compgen -G "/dev/parport*" -- "$cur"))
        [[ ${COMPREPLY[0]} == *: ]] && compopt -o nospace
      fi
      return ;;
    --ips | --dat | --trace) _filedir; return ;;
    --set | -j | --threads) return ;;
  esac

  local opts
  case $command in
    info) opts="--json -j --help" ;;
    flip) opts="$common -j" ;;
    convert) opts="$common --to --rename -j" ;;
    checksum) opts="$common --fix -j" ;;
    hash) opts="--json -j --help" ;;
    verify) opts="--dat --recursive --follow --missing --report --fixdat --sort --move --order --no-cache --rename --json -j --help" ;;
    resize) opts="$common --mbit" ;;
    patch) opts="$common --ips" ;;
    makepatch) opts="--format --force --help" ;;
    title) opts="$common --set" ;;
    delete) opts="--yes --no --help" ;;
    compress) opts="$common --level --threads -j" ;;
    decompress) opts="$common -j" ;;
    send) opts="--port --bios --on-the-fly --no-on-the-fly --trace --save-type --tv --help" ;;
    receive) opts="--size --port --bios --yes --no --trace --help" ;;
    ports) opts="--json --probe-all --check --bios --trace --help" ;;
    save)
      if ((cword == 2)) && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "info convert receive send" -- "$cur"))
        return
      fi
      opts="$common --image --type --from --to --out --rzip --port" ;;
    settings)
      if ((cword == 2)); then
        COMPREPLY=($(compgen -W "OutPort DefaultDir CompressionLevel CreateBackups OnTheFly
          New_BIOS FinishedSound BIOSCODE --help" -- "$cur"))
      elif ((cword == 3)); then
        case ${words[2]} in
          DefaultDir) _filedir -d ;;
          FinishedSound) _filedir wav ;;
          CreateBackups | OnTheFly) COMPREPLY=($(compgen -W "0 1" -- "$cur")) ;;
          BIOSCODE) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ;;
          CompressionLevel) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")) ;;
          OutPort) COMPREPLY=($(compgen -W "0x378 0x278 0x3BC 0x1BC" -- "$cur")) ;;
        esac
      fi
      return ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    _filedir
  fi
}
complete -F _corvane_cli corvane-cli
